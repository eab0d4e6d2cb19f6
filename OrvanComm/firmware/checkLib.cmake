# SPDX-License-Identifier: MIT
# Checks one libPellmod.a: one object module, exactly the four operations
# defined as globals, exactly uartSendCmdDat and memcpy undefined (no heap,
# no exception runtime, no unwinder, no C library), no section but code,
# constants, data and the build notes (no static constructors or
# destructors, no unwind tables, no exception tables), no type information
# (RTTI), and the size budget (text 768 bytes, data + bss 120 bytes).
# cmake -DLIB=... -DNM=... -DSIZE=... -DAR=... -DOBJDUMP=... -P checkLib.cmake
set(wantDefined ackDataGet ackStatusGet cmdCodeFind usrCmdDataSend)
set(wantUndefined memcpy uartSendCmdDat)
set(maxText 768)
set(maxRam 120)

if(NOT EXISTS "${LIB}")
  message(FATAL_ERROR "${LIB} is missing")
endif()

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Symbol names from nm lines "[address] TYPE name".
function(symbols out nmText)
  string(REPLACE "\n" ";" lines "${nmText}")
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F ]* [A-Za-z] ([^ ]+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

set(failures)

run(members ${AR} t ${LIB})
string(STRIP "${members}" members)
string(REPLACE "\n" ";" members "${members}")
list(LENGTH members memberCount)
if(NOT memberCount EQUAL 1)
  list(APPEND failures "object modules: ${members} (want exactly one)")
endif()

run(nmDefined ${NM} -g --defined-only ${LIB})
symbols(defined "${nmDefined}")
if(NOT defined STREQUAL "${wantDefined}")
  list(APPEND failures "global symbols: ${defined} (want ${wantDefined})")
endif()

run(nmUndefined ${NM} -u ${LIB})
symbols(undefined "${nmUndefined}")
if(NOT undefined STREQUAL "${wantUndefined}")
  list(APPEND failures "undefined symbols: ${undefined} (want ${wantUndefined})")
endif()

run(headers ${OBJDUMP} -h ${LIB})
string(REPLACE "\n" ";" lines "${headers}")
set(sections)
foreach(line IN LISTS lines)
  if(line MATCHES "^ +[0-9]+ ([^ ]+) ")
    list(APPEND sections "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(FILTER sections EXCLUDE REGEX "^\\.(text|rodata(\\..*)?|data|bss|comment|ARM\\.attributes)$")
if(sections)
  list(JOIN sections ", " sections)
  list(APPEND failures "sections beyond code, constants, data and notes: ${sections}")
endif()

run(nmAll ${NM} -a ${LIB})
symbols(all "${nmAll}")
list(FILTER all INCLUDE REGEX "^_ZT[ISV]")
if(all)
  list(APPEND failures "type information or virtual tables: ${all}")
endif()

run(sizes ${SIZE} -B ${LIB})
if(NOT sizes MATCHES "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)")
  message(FATAL_ERROR "cannot read the sizes:\n${sizes}")
endif()
set(text ${CMAKE_MATCH_1})
set(data ${CMAKE_MATCH_2})
set(bss ${CMAKE_MATCH_3})
math(EXPR ram "${data} + ${bss}")
message(STATUS "libPellmod.a: text ${text}, data ${data}, bss ${bss} (data + bss ${ram})")
if(text GREATER maxText)
  list(APPEND failures "text ${text} bytes (at most ${maxText})")
endif()
if(ram GREATER maxRam)
  list(APPEND failures "data + bss ${ram} bytes (at most ${maxRam})")
endif()

if(failures)
  list(JOIN failures "\n  " report)
  message(FATAL_ERROR "libPellmod.a:\n  ${report}")
endif()
