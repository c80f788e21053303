# zumi_library(NAME <target> [EXCLUDE <regex>...] [LINK <targets>...])
# One static library from every .cpp below the calling folder. A folder with
# no sources yet yields an INTERFACE target so dependents can already name it.
function(zumi_library)
  cmake_parse_arguments(ZL "" "NAME" "EXCLUDE;LINK" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(_re IN LISTS ZL_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${_re}")
  endforeach()
  if(_srcs)
    add_library(${ZL_NAME} STATIC ${_srcs})
    target_include_directories(${ZL_NAME} PUBLIC "${ZUMI_ROOT}")
    target_link_libraries(${ZL_NAME} PUBLIC ${ZL_LINK})
    list(LENGTH _srcs _count)
    zumi_pch_sets(_sets ${ZL_LINK})
    zumi_precompile(${ZL_NAME} ${_count} ${_sets})
  else()
    add_library(${ZL_NAME} INTERFACE)
    target_include_directories(${ZL_NAME} INTERFACE "${ZUMI_ROOT}")
    target_link_libraries(${ZL_NAME} INTERFACE ${ZL_LINK})
  endif()
endfunction()

# zumi_test_suite(NAME <target> DIR <folder below tests/> [EXCLUDE <regex>...] LINK <targets>...)
# One GoogleTest program per source folder; its cases are listed when ctest runs.
function(zumi_test_suite)
  cmake_parse_arguments(ZT "" "NAME;DIR" "LINK;LABELS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${ZT_DIR}/*.cpp")
  foreach(_re IN LISTS ZT_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${_re}")
  endforeach()
  if(NOT _srcs)
    return()
  endif()
  add_executable(${ZT_NAME} ${_srcs})
  target_include_directories(${ZT_NAME} PRIVATE "${ZUMI_ROOT}" "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${ZT_NAME} PRIVATE ${ZT_LINK} zumi_testsupport GTest::gtest GTest::gmock)
  list(LENGTH _srcs _count)
  zumi_pch_sets(_sets ${ZT_LINK})
  zumi_precompile(${ZT_NAME} ${_count} GTEST ${_sets})
  # Fixtures are found through this absolute path, never through __FILE__ (which ccache's
  # base_dir makes relative to the build folder).
  target_compile_definitions(${ZT_NAME} PRIVATE ZUMI_TEST_DATA_DIR="${ZUMI_ROOT}/tests/data")
  set(_props TIMEOUT 300)
  if(ZT_LABELS)
    list(APPEND _props LABELS "${ZT_LABELS}")
  endif()
  gtest_discover_tests(${ZT_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${_props}
                       WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  zumi_schedule_cases(${ZT_NAME})
endfunction()

# How the test command shares the machine: scripts/test.sh hands ctest a file of resource slots with
# "cpus" slots (a few more than cores) and "waits" slots. Each case takes a "cpus" slot; a case
# that mostly waits (on a server, a child process, a time-out of a library's own) takes a
# "waits" slot instead, so that it runs beside the CPU-bound cases rather than hold a core
# while it sleeps. Without that file (ctest -j N by hand) neither counts.
# zumi_schedule_cases(<suite>), after the suite's gtest_discover_tests (zumi_test_suite calls
# it): every case of the suite takes a "cpus" slot until zumi_waiting_cases names it.
function(zumi_schedule_cases suite)
  zumi_write_schedule(${suite})
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/tests/schedule/${suite}.cmake")
endfunction()

# zumi_waiting_cases(<suite> <regex>...): the suite's cases whose names match take a "waits"
# slot, carry the label "waits" and start first (a long wait started last would end the run
# alone). They must stay correct on a busy machine like every other case.
function(zumi_waiting_cases suite)
  zumi_write_schedule(${suite} ${ARGN})
endfunction()

# The file ctest runs after the suite's cases are listed (the list is <suite>_TESTS there).
# A case's resource groups add up over calls, so each case is given its group once.
function(zumi_write_schedule suite)
  list(JOIN ARGN "|" _waiting)
  set(_text "foreach(_case IN LISTS ${suite}_TESTS)\n")
  if(_waiting)
    string(APPEND _text "  if(_case MATCHES [==[${_waiting}]==])\n"
           "    set_tests_properties(\"\${_case}\" PROPERTIES RESOURCE_GROUPS waits:1 LABELS waits COST 1000)\n"
           "    continue()\n"
           "  endif()\n")
  endif()
  string(APPEND _text "  set_tests_properties(\"\${_case}\" PROPERTIES RESOURCE_GROUPS cpus:1)\nendforeach()\n")
  file(WRITE "${CMAKE_BINARY_DIR}/tests/schedule/${suite}.cmake" "${_text}")
endfunction()
