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
