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
  else()
    add_library(${ZL_NAME} INTERFACE)
    target_include_directories(${ZL_NAME} INTERFACE "${ZUMI_ROOT}")
    target_link_libraries(${ZL_NAME} INTERFACE ${ZL_LINK})
  endif()
endfunction()

# zumi_test_suite(NAME <target> DIR <folder below tests/> LINK <targets>...)
# One GoogleTest program per source folder; its cases are listed when ctest runs.
function(zumi_test_suite)
  cmake_parse_arguments(ZT "" "NAME;DIR" "LINK;LABELS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${ZT_DIR}/*.cpp")
  if(NOT _srcs)
    return()
  endif()
  add_executable(${ZT_NAME} ${_srcs})
  target_include_directories(${ZT_NAME} PRIVATE "${ZUMI_ROOT}" "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${ZT_NAME} PRIVATE ${ZT_LINK} zumi_testsupport GTest::gtest GTest::gmock)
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
endfunction()
