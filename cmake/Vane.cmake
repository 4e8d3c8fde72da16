# Adds every immediate subdirectory of the current source directory that has a CMakeLists.txt.
function(vane_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# How long CTest lets one test run. A test waits for each event up to 5 min
# (testsupport::kWaitLimit), and some run a program many times in a row: the
# budget fits many slow runs on a crowded two-core machine; a hang is caught
# sooner by the wait it hangs in.
set(VANE_TEST_TIMEOUT 1200)

# vane_add_test(NAME SOURCES a.cpp ... LIBS lib ...): a GoogleTest executable registered with CTest.
# Tests see VANE_PEER_DIR (the Node peers) and VANE_BINARY_DIR (the build tree) as string macros.
function(vane_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VANE_PEER_DIR="${PROJECT_SOURCE_DIR}/tests/peer"
    VANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
    PROPERTIES TIMEOUT ${VANE_TEST_TIMEOUT})
endfunction()
