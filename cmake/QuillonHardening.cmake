# SPDX-License-Identifier: MIT
# Release builds with the distribution's hardening: the flags dpkg-buildflags
# gives with hardening=+all (stack protector, _FORTIFY_SOURCE, format
# checks, full RELRO with BIND_NOW; PIE is the compiler's default), as a
# Debian package build would use them, and stack clash protection, which
# newer dpkg adds to them. Not -fcf-protection: Debian 12's C start files
# carry no CET property, so the linker would mark no program with it.
# On for the default preset, off where a sanitizer instruments the code.
# Windows builds take the mingw-w64 equivalents from their toolchain file.
option(QUILLON_HARDENING "Build with the flags of dpkg-buildflags (hardening=+all)" OFF)
if(QUILLON_HARDENING AND NOT WIN32)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${DPKG_BUILDFLAGS} --get ${kind}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${status}")
    endif()
    separate_arguments(value UNIX_COMMAND "${value}")
    set(QUILLON_HARDENING_${kind} ${value})
  endforeach()
  include(CheckCXXCompilerFlag)
  foreach(flag -fstack-clash-protection)
    string(MAKE_C_IDENTIFIER "QUILLON_HAS${flag}" has)
    check_cxx_compiler_flag(${flag} ${has})
    if(${has})
      list(APPEND QUILLON_HARDENING_CFLAGS ${flag})
      list(APPEND QUILLON_HARDENING_CXXFLAGS ${flag})
    endif()
  endforeach()
  message(STATUS "Hardening: ${QUILLON_HARDENING_CXXFLAGS} ${QUILLON_HARDENING_CPPFLAGS} ${QUILLON_HARDENING_LDFLAGS}")
  add_compile_options("$<$<COMPILE_LANGUAGE:C>:${QUILLON_HARDENING_CFLAGS}>"
                      "$<$<COMPILE_LANGUAGE:CXX>:${QUILLON_HARDENING_CXXFLAGS}>"
                      "$<$<COMPILE_LANGUAGE:C,CXX>:${QUILLON_HARDENING_CPPFLAGS}>")
  add_link_options(${QUILLON_HARDENING_LDFLAGS})
endif()
