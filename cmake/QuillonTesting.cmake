# SPDX-License-Identifier: MIT
# The serial link takes UUCP lock files; the tests' go to a folder of the
# build, never to the machine's /var/lock.
set(QUILLON_TEST_LOCK_DIR ${CMAKE_BINARY_DIR}/test-locks)
file(MAKE_DIRECTORY ${QUILLON_TEST_LOCK_DIR})

# quillon_discover_tests(TARGET LABELS label... [PREFIX p] [FILTER f] [TIMEOUT s] [LOCK resource])
#
# gtest_discover_tests with a list of labels: a list passed through its
# PROPERTIES does not survive the discovery script, so the labels are set by
# a script of their own once the tests are known. Tests that share a LOCK
# never run at the same time.
function(quillon_discover_tests target)
  cmake_parse_arguments(arg "" "PREFIX;FILTER;TIMEOUT;LOCK" "LABELS" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(list_var ${target}_${arg_PREFIX}${arg_FILTER}_tests)
  string(MAKE_C_IDENTIFIER ${list_var} list_var)
  set(extra)
  if(arg_PREFIX)
    list(APPEND extra TEST_PREFIX ${arg_PREFIX})
  endif()
  if(arg_FILTER)
    list(APPEND extra TEST_FILTER ${arg_FILTER})
  endif()
  gtest_discover_tests(${target} ${extra} TEST_LIST ${list_var} DISCOVERY_TIMEOUT 60)
  set(lock)
  if(arg_LOCK)
    set(lock " RESOURCE_LOCK ${arg_LOCK}")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${list_var}_labels.cmake)
  file(WRITE ${script}
       "if(${list_var})\n"
       "  set_tests_properties(\${${list_var}} PROPERTIES LABELS \"${arg_LABELS}\" TIMEOUT ${arg_TIMEOUT}${lock}"
       " ENVIRONMENT \"QUILLON_LOCK_DIR=${QUILLON_TEST_LOCK_DIR}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# quillon_discover_qtest(TARGET NAME_PREFIX LABELS label... [TIMEOUT s] [ENVIRONMENT var=value...])
#
# One test entry per case of a Qt Test program: per function, and per row
# of a data-driven one (`program function:row`), so that the cases run side
# by side. The cases are listed (-datatags) when the program is built (with
# no leak check: the listing only starts the toolkit); until then the
# program is one entry.
function(quillon_discover_qtest target prefix)
  cmake_parse_arguments(arg "" "TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(cases_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.cases)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ${arg_ENVIRONMENT} ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:${target}> -datatags
            > ${cases_file}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${cases_file}.tmp ${cases_file}
    COMMENT "Listing the cases of ${target}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake)
  file(GENERATE OUTPUT ${script} CONTENT "
set(program [==[$<TARGET_FILE:${target}>]==])
macro(case_properties name)
  set_tests_properties(\${name} PROPERTIES LABELS [==[${arg_LABELS}]==] TIMEOUT ${arg_TIMEOUT}
                       ENVIRONMENT [==[${arg_ENVIRONMENT}]==])
endmacro()
set(lines)
if(EXISTS [==[${cases_file}]==])
  file(STRINGS [==[${cases_file}]==] lines ENCODING UTF-8 REGEX \"^[A-Za-z_][A-Za-z0-9_]* [A-Za-z_]\")
endif()
if(NOT lines)
  add_test([==[${prefix}]==] \${program})
  case_properties([==[${prefix}]==])
endif()
foreach(line IN LISTS lines)
  string(REGEX MATCH \"^[^ ]+ ([^ ]+) ?(.*)$\" matched \"\${line}\")
  set(function \"\${CMAKE_MATCH_1}\")
  set(row \"\${CMAKE_MATCH_2}\")
  if(row STREQUAL \"\")
    set(case \${function})
    set(name \"${prefix}.\${function}\")
  else()
    set(case \"\${function}:\${row}\")
    string(REGEX REPLACE \"[ \t',:;()]+\" \"_\" tag \"\${row}\")
    set(name \"${prefix}.\${function}/\${tag}\")
  endif()
  add_test(\"\${name}\" \${program} \"\${case}\")
  case_properties(\"\${name}\")
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
