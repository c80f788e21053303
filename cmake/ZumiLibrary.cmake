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

# zumi_test_code(<target>...): test programs and their support libraries keep AddressSanitizer
# but leave the undefined-behaviour checks to the product's own sources, which are built with
# them. Those checks nearly double the time to compile a batch of test sources (gtest's and
# gmock's expansions are dense with the arithmetic and calls they instrument), and test sources
# are half of what the test command compiles. Nor do test sources carry line tables in the
# sanitizer builds (a seventh of their compile time): a failed expectation names its file and
# line itself, and a sanitizer report still names the test's function and the product's lines.
function(zumi_test_code)
  foreach(_target IN LISTS ARGN)
    if(ZUMI_SANITIZE)
      target_compile_options(${_target} PRIVATE -fno-sanitize=undefined,float-cast-overflow)
      # Each checked access calls into the AddressSanitizer runtime instead of carrying the
      # check inline: the same checks, less code to generate (app_tests, ui_tests,
      # webrtc_peer_tests and xmpp_tests: 402 s of a core against 437 s, 8 % less). The
      # product's sources keep the inline checks, which the tests' hot loops (media, parsing)
      # run through.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${_target} PRIVATE --param=asan-instrumentation-with-call-threshold=0)
      elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${_target} PRIVATE "SHELL:-mllvm -asan-instrumentation-with-call-threshold=0")
      endif()
    endif()
    if(ZUMI_SANITIZE OR ZUMI_TSAN)
      target_compile_options(${_target} PRIVATE $<$<CONFIG:Debug>:-g0>)
    endif()
    # Unoptimised in Debug builds like the code below tests/, wherever the target is made (the
    # test servers' library and the local stand-in live in tests/service, which the top folder adds).
    target_compile_options(${_target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endforeach()
endfunction()

# zumi_test_batches(<target>...): test programs batch 16 sources whatever the default. A batch of test
# sources is compiled unoptimised, so most of its time goes to parsing the product's, Qt's and
# GoogleTest's headers once more, which a larger batch does for more sources at once (the widget
# suites' batches: 269 s at 8 a batch, 220 s at 16). Their file-local names are then unique
# within the program's 16 neighbouring sources.
function(zumi_test_batches)
  foreach(_target IN LISTS ARGN)
    set_target_properties(${_target} PROPERTIES UNITY_BUILD_BATCH_SIZE 16)
  endforeach()
endfunction()

# zumi_test_suite(NAME <target> DIR <folder below tests/> [EXCLUDE <regex>...] [BATCH <sources>]
#                 LINK <targets>...)
# One GoogleTest program per source folder; its cases are listed when ctest runs. It batches 16
# sources (zumi_test_batches) unless BATCH says otherwise.
function(zumi_test_suite)
  cmake_parse_arguments(ZT "" "NAME;DIR;BATCH" "LINK;LABELS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${ZT_DIR}/*.cpp")
  foreach(_re IN LISTS ZT_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${_re}")
  endforeach()
  if(NOT _srcs)
    return()
  endif()
  add_executable(${ZT_NAME} ${_srcs})
  zumi_test_code(${ZT_NAME})
  if(ZT_BATCH)
    set_target_properties(${ZT_NAME} PROPERTIES UNITY_BUILD_BATCH_SIZE ${ZT_BATCH})
  else()
    zumi_test_batches(${ZT_NAME})
  endif()
  target_include_directories(${ZT_NAME} PRIVATE "${ZUMI_ROOT}" "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${ZT_NAME} PRIVATE ${ZT_LINK} zumi_testsupport GTest::gtest GTest::gmock)
  list(LENGTH _srcs _count)
  zumi_pch_sets(_sets ${ZT_LINK})
  zumi_precompile(${ZT_NAME} ${_count} GTEST ${_sets})
  # Fixtures are found through this absolute path, never through __FILE__ (which ccache's
  # base_dir makes relative to the build folder).
  target_compile_definitions(${ZT_NAME} PRIVATE ZUMI_TEST_DATA_DIR="${ZUMI_ROOT}/tests/data")
  # Its cases are listed when ctest runs, one test for each of its GoogleTest suites
  # (cmake/ZumiAddCases.cmake).
  set_property(GLOBAL PROPERTY ZUMI_SUITE_GROUPED_${ZT_NAME} ON)
  set_property(GLOBAL PROPERTY ZUMI_SUITE_LABELS_${ZT_NAME} "${ZT_LABELS}")
  set_property(GLOBAL PROPERTY ZUMI_SUITE_DIR_${ZT_NAME} "${CMAKE_CURRENT_BINARY_DIR}")
  zumi_schedule_cases(${ZT_NAME})
endfunction()

# How the test command shares the machine: scripts/test.sh hands ctest a file of resource slots with
# "cpus" slots (a few more than cores) and "waits" slots. Each test takes a "cpus" slot; a case
# that mostly waits (on a server, a child process, a time-out of a library's own) takes a
# "waits" slot instead, so that it runs beside the CPU-bound tests rather than hold a core
# while it sleeps. Without that file (ctest -j N by hand) neither counts.
# zumi_schedule_cases(<suite>): after the suite's gtest_discover_tests, or from zumi_test_suite:
# every test of the suite takes a "cpus" slot until zumi_waiting_cases names it.
function(zumi_schedule_cases suite)
  zumi_write_schedule(${suite})
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/tests/schedule/${suite}.cmake")
endfunction()

# zumi_waiting_cases(<suite> <regex>...): the suite's cases whose names match take a "waits"
# slot, carry the label "waits" and start first (a long wait started last would end the run
# alone), each in a process of its own. They must stay correct on a busy machine like every
# other case.
function(zumi_waiting_cases suite)
  set_property(GLOBAL APPEND PROPERTY ZUMI_SUITE_WAITING_${suite} ${ARGN})
  zumi_write_schedule(${suite})
endfunction()

# zumi_alone_cases(<suite> <regex>...): cases of a zumi_test_suite that run in a process of their
# own rather than with the rest of their GoogleTest suite.
function(zumi_alone_cases suite)
  set_property(GLOBAL APPEND PROPERTY ZUMI_SUITE_ALONE_${suite} ${ARGN})
  zumi_write_schedule(${suite})
endfunction()

# zumi_heavy_cases(<suite> <regex>...): the suite's cases that start three or more zumi, or two
# with bots, beside their servers: each also takes a "walks" slot, which the test command sizes by
# the machine's cores and free memory. Three such walks at once on two cores starve each other's
# media and pictures past every bound (each sanitized zumi alone keeps most of a core busy), while
# a big machine still runs a few of them side by side.
function(zumi_heavy_cases suite)
  set_property(GLOBAL APPEND PROPERTY ZUMI_SUITE_HEAVY_${suite} ${ARGN})
  zumi_write_schedule(${suite})
endfunction()

# The file ctest runs for the suite: for a zumi_test_suite it lists the cases and adds the tests;
# after gtest_discover_tests (whose list is <suite>_TESTS there) it gives each case its group once,
# since a case's resource groups add up over calls.
function(zumi_write_schedule suite)
  get_property(_waiting_list GLOBAL PROPERTY ZUMI_SUITE_WAITING_${suite})
  list(JOIN _waiting_list "|" _waiting)
  get_property(_heavy_list GLOBAL PROPERTY ZUMI_SUITE_HEAVY_${suite})
  list(JOIN _heavy_list "|" _heavy)
  get_property(_grouped GLOBAL PROPERTY ZUMI_SUITE_GROUPED_${suite})
  set(_file "${CMAKE_BINARY_DIR}/tests/schedule/${suite}.cmake")
  if(_grouped)
    get_property(_labels GLOBAL PROPERTY ZUMI_SUITE_LABELS_${suite})
    get_property(_dir GLOBAL PROPERTY ZUMI_SUITE_DIR_${suite})
    get_property(_alone_list GLOBAL PROPERTY ZUMI_SUITE_ALONE_${suite})
    list(JOIN _alone_list "|" _alone)
    file(WRITE "${_file}"
         "set(ZUMI_CASES_SUITE [==[${suite}]==])\n"
         "set(ZUMI_CASES_BINARY [==[${_dir}/${suite}]==])\n"
         "set(ZUMI_CASES_DIR [==[${_dir}]==])\n"
         "set(ZUMI_CASES_LIST [==[${CMAKE_BINARY_DIR}/tests/schedule/${suite}.cases]==])\n"
         "set(ZUMI_CASES_LABELS [==[${_labels}]==])\n"
         "set(ZUMI_CASES_WAITING [==[${_waiting}]==])\n"
         "set(ZUMI_CASES_ALONE [==[${_alone}]==])\n"
         "set(ZUMI_CASES_HEAVY [==[${_heavy}]==])\n"
         "include([==[${ZUMI_ROOT}/cmake/ZumiAddCases.cmake]==])\n")
    return()
  endif()
  set(_text "foreach(_case IN LISTS ${suite}_TESTS)\n  set(_walk \"\")\n  set(_cost 1000)\n")
  if(_heavy)
    # A heavy walk starts first (cmake/ZumiAddCases.cmake).
    string(APPEND _text "  if(_case MATCHES [==[${_heavy}]==])\n    set(_walk \",walks:1\")\n    set(_cost 2000)\n"
           "    set_tests_properties(\"\${_case}\" PROPERTIES COST 2000)\n  endif()\n")
  endif()
  if(_waiting)
    string(APPEND _text "  if(_case MATCHES [==[${_waiting}]==])\n"
           "    set_tests_properties(\"\${_case}\" PROPERTIES RESOURCE_GROUPS \"waits:1\${_walk}\" LABELS waits COST \${_cost})\n"
           "    continue()\n"
           "  endif()\n")
  endif()
  string(APPEND _text "  set_tests_properties(\"\${_case}\" PROPERTIES RESOURCE_GROUPS \"cpus:1\${_walk}\")\nendforeach()\n")
  file(WRITE "${_file}" "${_text}")
endfunction()
