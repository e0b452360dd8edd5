# GoogleTest for the project's test programs, and one way to declare them.
if(CMAKE_CROSSCOMPILING)
  # No GoogleTest package for the target: build it from the Debian sources
  # (package googletest) with the cross compiler, once per build tree.
  set(QODUVORIZODO_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources for cross builds")
  if(NOT TARGET GTest::gtest_main)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${QODUVORIZODO_GTEST_SOURCE}
      ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  endif()
  if(WIN32 AND NOT TARGET qoduvorizodo_gtest_main)
    # The test programs' main under Wine (tests/windows/gtest_main.cpp).
    add_library(qoduvorizodo_gtest_main OBJECT
      ${PROJECT_SOURCE_DIR}/tests/windows/gtest_main.cpp)
    target_link_libraries(qoduvorizodo_gtest_main PUBLIC GTest::gtest)
    qoduvorizodo_warnings(qoduvorizodo_gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# qoduvorizodo_add_test(<name> SOURCES <files...> [LIBS <targets...>])
# A GoogleTest program registered with CTest, test by test.
function(qoduvorizodo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(TARGET qoduvorizodo_gtest_main)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} qoduvorizodo_gtest_main)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  endif()
  qoduvorizodo_warnings(${name})
  set(timeout 5)
  if(CMAKE_CROSSCOMPILING)
    set(timeout 120)  # listing the tests starts the emulator (Wine) first
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${timeout})
endfunction()
