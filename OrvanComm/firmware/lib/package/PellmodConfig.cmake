# SPDX-License-Identifier: MIT
# find_package(Pellmod CONFIG REQUIRED) gives, for the toolchain in use:
#
#   Pellmod::Pellmod  with arm-none-eabi-gcc: libPellmod.a of the multilib
#                     directory the compiler picks for the project's flags
#                     (CMAKE_C_FLAGS or CMAKE_CXX_FLAGS, where a toolchain
#                     file puts -mcpu and the float ABI), and its headers;
#                     with a host compiler: Pellmod::Host.
#   Pellmod::Host     with a host compiler: Pellmod built from its sources
#                     (src/pellmod) by the project's own compiler, for unit
#                     tests of firmware code on the PC.
#
# Both take the headers as <pellmod/Pellmod.h>. The firmware provides
# uartSendCmdDat and memcpy, as Pellmod.h says; so does a host test (memcpy
# from its C library).
#
# Variables: Pellmod_VERSION, Pellmod_INCLUDE_DIR, Pellmod_SOURCE_DIR,
# Pellmod_LIBRARY (arm-none-eabi), Pellmod_MULTILIB_DIRECTORY (arm-none-eabi).
cmake_policy(PUSH)
cmake_policy(VERSION 3.16)

get_filename_component(_pellmodPrefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(Pellmod_INCLUDE_DIR "${_pellmodPrefix}/lib/arm-none-eabi/include")
set(Pellmod_SOURCE_DIR "${_pellmodPrefix}/src/pellmod")

# The compiler of the project: C if enabled, else C++.
get_property(_pellmodLanguages GLOBAL PROPERTY ENABLED_LANGUAGES)
if("C" IN_LIST _pellmodLanguages)
  set(_pellmodLang C)
elseif("CXX" IN_LIST _pellmodLanguages)
  set(_pellmodLang CXX)
else()
  set(Pellmod_FOUND FALSE)
  set(Pellmod_NOT_FOUND_MESSAGE "Pellmod needs the project's C or C++ compiler: enable C or CXX before find_package(Pellmod)")
  cmake_policy(POP)
  return()
endif()
set(_pellmodCompiler "${CMAKE_${_pellmodLang}_COMPILER}")
execute_process(COMMAND "${_pellmodCompiler}" -dumpmachine OUTPUT_VARIABLE _pellmodMachine
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _pellmodRc ERROR_QUIET)

if(_pellmodRc EQUAL 0 AND _pellmodMachine STREQUAL "arm-none-eabi")
  # The directory this compiler links from for the project's flags: the
  # same choice -lPellmod makes on the compiler's own command line.
  separate_arguments(_pellmodFlags UNIX_COMMAND "${CMAKE_${_pellmodLang}_FLAGS}")
  execute_process(COMMAND "${_pellmodCompiler}" ${_pellmodFlags} -print-multi-directory
                  OUTPUT_VARIABLE Pellmod_MULTILIB_DIRECTORY OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _pellmodRc ERROR_VARIABLE _pellmodErr)
  if(NOT _pellmodRc EQUAL 0)
    set(Pellmod_FOUND FALSE)
    set(Pellmod_NOT_FOUND_MESSAGE "${_pellmodCompiler} -print-multi-directory failed: ${_pellmodErr}")
    cmake_policy(POP)
    return()
  endif()
  set(Pellmod_LIBRARY "${_pellmodPrefix}/lib/arm-none-eabi/lib/${Pellmod_MULTILIB_DIRECTORY}/libPellmod.a")
  cmake_path(NORMAL_PATH Pellmod_LIBRARY)
  if(NOT EXISTS "${Pellmod_LIBRARY}")
    set(Pellmod_FOUND FALSE)
    set(Pellmod_NOT_FOUND_MESSAGE
        "Pellmod has no library for the multilib directory ${Pellmod_MULTILIB_DIRECTORY} that the flags '${CMAKE_${_pellmodLang}_FLAGS}' select (no ${Pellmod_LIBRARY}); it is built for the ARM7TDMI and the Cortex-M cores")
    cmake_policy(POP)
    return()
  endif()
  # The default directory with a Cortex-M system named: the core's flags
  # are not where the compiler's choice can be read (a target's own
  # options), and the ARM7TDMI's library would link and not run.
  if(Pellmod_MULTILIB_DIRECTORY STREQUAL "." AND CMAKE_SYSTEM_PROCESSOR MATCHES "[Cc]ortex-?[Mm]")
    set(Pellmod_FOUND FALSE)
    set(Pellmod_NOT_FOUND_MESSAGE
        "CMAKE_SYSTEM_PROCESSOR is ${CMAKE_SYSTEM_PROCESSOR}, but CMAKE_${_pellmodLang}_FLAGS ('${CMAKE_${_pellmodLang}_FLAGS}') select the ARM7TDMI's library: give the core's -mcpu, -mthumb and float options in CMAKE_${_pellmodLang}_FLAGS (the toolchain file's CMAKE_${_pellmodLang}_FLAGS_INIT)")
    cmake_policy(POP)
    return()
  endif()
  if(NOT TARGET Pellmod::Pellmod)
    add_library(Pellmod::Pellmod STATIC IMPORTED)
    set_target_properties(Pellmod::Pellmod PROPERTIES IMPORTED_LOCATION "${Pellmod_LIBRARY}"
                                                      INTERFACE_INCLUDE_DIRECTORIES "${Pellmod_INCLUDE_DIR}")
  endif()
elseif(_pellmodMachine MATCHES "^arm")
  set(Pellmod_FOUND FALSE)
  set(Pellmod_NOT_FOUND_MESSAGE "Pellmod is for arm-none-eabi-gcc and for host builds, not for ${_pellmodMachine}")
  cmake_policy(POP)
  return()
else()
  # A host compiler: Pellmod from its sources, built with the project.
  if(NOT TARGET Pellmod::Host)
    if(NOT "CXX" IN_LIST _pellmodLanguages)
      set(Pellmod_FOUND FALSE)
      set(Pellmod_NOT_FOUND_MESSAGE "Pellmod::Host is C++: enable CXX before find_package(Pellmod)")
      cmake_policy(POP)
      return()
    endif()
    add_subdirectory("${Pellmod_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/pellmod-host" EXCLUDE_FROM_ALL)
  endif()
  if(NOT TARGET Pellmod::Pellmod)
    add_library(Pellmod::Pellmod ALIAS PellmodHost)
  endif()
endif()

unset(_pellmodPrefix)
unset(_pellmodLanguages)
unset(_pellmodLang)
unset(_pellmodCompiler)
unset(_pellmodMachine)
unset(_pellmodRc)
unset(_pellmodErr)
unset(_pellmodFlags)
cmake_policy(POP)
