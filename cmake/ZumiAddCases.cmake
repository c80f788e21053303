# Run by ctest (a suite's file in tests/schedule/ sets the ZUMI_CASES_* variables and includes
# this): lists the suite program's cases and adds them as ctest tests, one process for each
# GoogleTest suite. A sanitizer-instrumented program takes a third of a second or more to
# start and to scan for leaks at its exit, which one process per case paid two thousand times
# over on a small machine; cases of one suite share their fixture's set-up code anyway.
# Cases that mostly wait (ZUMI_CASES_WAITING) and cases that need a process of their own
# (ZUMI_CASES_ALONE, cases that leave state behind which a later case of their suite trips on)
# keep a process each.
#   ZUMI_CASES_BINARY   the GoogleTest program     ZUMI_CASES_DIR      its working folder
#   ZUMI_CASES_LIST     where its list is kept     ZUMI_CASES_LABELS   labels of every test
#   ZUMI_CASES_WAITING  regex of waiting cases     ZUMI_CASES_ALONE    regex of cases run alone
#   ZUMI_CASES_HEAVY    regex of the heavy walks, which also take a "walks" slot

if(NOT EXISTS "${ZUMI_CASES_BINARY}")
  add_test("${ZUMI_CASES_SUITE}_NOT_BUILT" "${ZUMI_CASES_BINARY}")
  return()
endif()
if(NOT EXISTS "${ZUMI_CASES_LIST}" OR "${ZUMI_CASES_BINARY}" IS_NEWER_THAN "${ZUMI_CASES_LIST}")
  execute_process(COMMAND "${ZUMI_CASES_BINARY}" --gtest_list_tests
                  WORKING_DIRECTORY "${ZUMI_CASES_DIR}" TIMEOUT 60
                  OUTPUT_VARIABLE _listing RESULT_VARIABLE _status ERROR_VARIABLE _errors)
  if(NOT _status EQUAL 0)
    # The program cannot even list its cases: one test that runs it shows why.
    add_test("${ZUMI_CASES_SUITE}_LISTING_FAILED" "${ZUMI_CASES_BINARY}" --gtest_list_tests)
    return()
  endif()
  file(WRITE "${ZUMI_CASES_LIST}" "${_listing}")
endif()
file(STRINGS "${ZUMI_CASES_LIST}" _lines)

set(_suite "")
set(_suites "")
foreach(_line IN LISTS _lines)
  # "Suite.  # TypeParam = …" starts a suite, "  Case  # GetParam() = …" is one of its cases.
  string(REGEX REPLACE "  #.*$" "" _line "${_line}")
  if(_line MATCHES "^([^ ].*)\\.$")
    set(_suite "${CMAKE_MATCH_1}")
    list(APPEND _suites "${_suite}")
    set("_cases_${_suite}" "")
  elseif(_line MATCHES "^  ([^ ]+)$" AND _suite)
    list(APPEND "_cases_${_suite}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(_props WORKING_DIRECTORY "${ZUMI_CASES_DIR}")
set(_labels "${ZUMI_CASES_LABELS}")
set(_waiting_labels ${ZUMI_CASES_LABELS} waits)
set(_heavy_tests "")
foreach(_suite IN LISTS _suites)
  if(_suite MATCHES "(^|/)DISABLED_")
    continue()
  endif()
  set(_grouped "")
  set(_apart "")
  set(_grouped_walk "")
  foreach(_case IN LISTS "_cases_${_suite}")
    if(_case MATCHES "^DISABLED_")
      continue()
    endif()
    set(_name "${_suite}.${_case}")
    set(_walk "")
    set(_bound TIMEOUT 300)
    if(ZUMI_CASES_HEAVY AND _name MATCHES "${ZUMI_CASES_HEAVY}")
      # A heavy walk took up to 200 s on two cores beside two busy loops: the bound leaves room
      # for a CI run's other cases beside it, and the hang watch prints its stacks a minute
      # before ctest ends it.
      set(_walk ",walks:1")
      set(_bound TIMEOUT 480 ENVIRONMENT ZUMI_TEST_HANG_SECONDS=420)
      # One after another they are the run's longest chain (about 1,100 s on two cores): they
      # start first.
      list(APPEND _heavy_tests "${_name}")
    endif()
    if(ZUMI_CASES_WAITING AND _name MATCHES "${ZUMI_CASES_WAITING}")
      add_test("${_name}" "${ZUMI_CASES_BINARY}" "--gtest_filter=${_name}")
      set_tests_properties("${_name}" PROPERTIES ${_props} ${_bound} LABELS "${_waiting_labels}"
                           RESOURCE_GROUPS "waits:1${_walk}" COST 1000 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
      list(APPEND _apart "${_name}")
    elseif(ZUMI_CASES_ALONE AND _name MATCHES "${ZUMI_CASES_ALONE}")
      add_test("${_name}" "${ZUMI_CASES_BINARY}" "--gtest_filter=${_name}")
      set_tests_properties("${_name}" PROPERTIES ${_props} ${_bound} RESOURCE_GROUPS "cpus:1${_walk}"
                           SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
      if(_labels)
        set_tests_properties("${_name}" PROPERTIES LABELS "${_labels}")
      endif()
      list(APPEND _apart "${_name}")
    else()
      list(APPEND _grouped "${_case}")
      if(_walk)
        set(_grouped_walk "${_walk}")
        list(APPEND _heavy_tests "${_suite}.*")
      endif()
    endif()
  endforeach()
  list(LENGTH _grouped _count)
  if(_count EQUAL 0)
    continue()
  endif()
  # The suite's other cases in one process; a case skipped among them is reported in the output
  # and the others still count, so no skip pattern here.
  set(_filter "${_suite}.*")
  if(_apart)
    list(JOIN _apart ":" _minus)
    string(APPEND _filter ":-${_minus}")
  endif()
  add_test("${_suite}.*" "${ZUMI_CASES_BINARY}" "--gtest_filter=${_filter}")
  # The larger suites start first, so that none of them is left to run alone at the end.
  set_tests_properties("${_suite}.*" PROPERTIES ${_props} TIMEOUT 600 RESOURCE_GROUPS "cpus:1${_grouped_walk}" COST ${_count})
  if(_labels)
    set_tests_properties("${_suite}.*" PROPERTIES LABELS "${_labels}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _heavy_tests)
foreach(_name IN LISTS _heavy_tests)
  set_tests_properties("${_name}" PROPERTIES COST 2000)
endforeach()
