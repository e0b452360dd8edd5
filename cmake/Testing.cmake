# GoogleTest for the project's test programs, and one way to declare them.
find_package(GTest REQUIRED)
include(GoogleTest)

# qoduvorizodo_add_test(<name> SOURCES <files...> [LIBS <targets...>])
# A GoogleTest program registered with CTest, test by test.
function(qoduvorizodo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  qoduvorizodo_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
