# Run in script mode after a test program is built (see pk_test_program in
# PosekitTestPrograms.cmake):
#
#   cmake -D SETTINGS=<program>_ctest_settings.cmake -P PosekitListTestSuites.cmake
#
# The settings file sets PROGRAM (the program file), NAME (the CTest name of
# the program), WORKING_DIRECTORY, ONE_PROCESS, CASE_TIME_LIMIT (seconds),
# PROPERTIES (the CTest properties, a list of name and value pairs),
# LISTING_TIMEOUT and OUTPUT (the CTest file to write).
#
# Writes OUTPUT with one CTest test per test suite of the program, named
# <NAME>.<suite> and running `<PROGRAM> --gtest_filter=<suite>.*`, or with a
# single test <NAME> running the whole program when ONE_PROCESS is set. Cases
# and suites named DISABLED_* are not run, as GoogleTest does not run them.
# Every test gets the properties; the program ends a case that outlives the
# case time limit itself, naming it (testing/CaseTimeLimit.cpp), and CTest's
# TIMEOUT, the limit times the number of cases and half a minute more, only
# ends a program that no longer runs its cases.

include(${SETTINGS})

execute_process(
  COMMAND ${PROGRAM} --gtest_list_tests
  WORKING_DIRECTORY ${WORKING_DIRECTORY}
  TIMEOUT ${LISTING_TIMEOUT}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${result}):\n${listing}\n${errors}")
endif()

# --gtest_list_tests prints each suite ("Suite." or "Prefix/Suite/0.  # TypeParam = ...")
# at the start of a line and its cases indented by two spaces.
set(suites)
set(suite "")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_")
      set(suite "")
    elseif(NOT DEFINED cases_${suite})
      list(APPEND suites "${suite}")
      set(cases_${suite} 0)
    endif()
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR cases_${suite} "${cases_${suite}} + 1")
    endif()
  endif()
endforeach()

# Each value of a property as one bracket argument, so that a list (ENVIRONMENT
# "A=1;B=2") stays one value.
set(properties "")
set(timeout_given FALSE)
list(LENGTH PROPERTIES count)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET PROPERTIES ${i} property)
    list(GET PROPERTIES ${j} value)
    string(APPEND properties " ${property} [==[${value}]==]")
  endforeach()
endif()

function(add_program_test name filter cases)
  math(EXPR timeout "${CASE_TIME_LIMIT} * ${cases} + 30")
  if(filter STREQUAL "")
    string(APPEND script "add_test([==[${name}]==] [==[${PROGRAM}]==])\n")
  else()
    string(APPEND script "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n")
  endif()
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES"
    " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]${properties}"
    " ENVIRONMENT_MODIFICATION [==[POSEKIT_TEST_CASE_TIME_LIMIT=set:${CASE_TIME_LIMIT}]==]"
    " TIMEOUT ${timeout})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

set(script "# Made by PosekitListTestSuites.cmake from `${PROGRAM} --gtest_list_tests`.\n")
set(all_cases 0)
foreach(suite IN LISTS suites)
  math(EXPR all_cases "${all_cases} + ${cases_${suite}}")
endforeach()
if(ONE_PROCESS)
  if(all_cases GREATER 0)
    add_program_test("${NAME}" "" ${all_cases})
  endif()
else()
  foreach(suite IN LISTS suites)
    if(cases_${suite} GREATER 0)
      add_program_test("${NAME}.${suite}" "${suite}.*" ${cases_${suite}})
    endif()
  endforeach()
endif()
file(WRITE ${OUTPUT} "${script}")
