# SPDX-License-Identifier: MIT
# Writes the full names of a GoogleTest program's cases, one a line, to
# OUTPUT (atomically): PROGRAM --gtest_list_tests, run through EMULATOR (a
# list whose ';' are given as '|').
#   cmake -DPROGRAM=... -DOUTPUT=... [-DEMULATOR=a|b|c] -P gtestCases.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
endif()
string(REPLACE "\r" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(cases "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" name)
  if(name STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[^ ].*\\.$")
    set(suite "${name}")
  elseif(NOT suite STREQUAL "")
    string(APPEND cases "${suite}${name}\n")
  endif()
endforeach()
if(cases STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} listed no test case:\n${listing}")
endif()
file(WRITE "${OUTPUT}.tmp" "${cases}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
