include(GNUInstallDirs)

# vane_add_library(NAME STATIC|INTERFACE [sources...]): a library of the
# project. Its headers are included by their path from the repository root
# ("vane/json/wire.h", "ruvo/client.h"), and by the same path once installed.
# It is vane::<name> to users, without the vane_ prefix (vane::json, vane::ruvo_evm).
# Its headers need C++23, and it says so to every target that links it, an
# installed package's user included.
function(vane_add_library name kind)
  add_library(${name} ${kind} ${ARGN})
  string(REGEX REPLACE "^vane_" "" exported ${name})
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${exported})
  add_library(vane::${exported} ALIAS ${name})
  set(scope PUBLIC)
  if(kind STREQUAL "INTERFACE")
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope}
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${name} ${scope} cxx_std_23)
  set_property(GLOBAL APPEND PROPERTY VANE_LIBRARIES ${name})
endfunction()

# How long CTest lets one test run. A test waits for each event up to 5 min
# (testsupport::kWaitLimit), and some run a program many times in a row: the
# budget fits many slow runs on a crowded two-core machine; a hang is caught
# sooner by the wait it hangs in.
set(VANE_TEST_TIMEOUT 1200)

# vane_add_test(NAME [PEERS] SOURCES a.cpp ... LIBS lib ...): a GoogleTest
# executable registered with CTest. Its tests are labelled `unit`, or `peers`
# when they need Node (the judges and servers of tests/peer) or the programs:
# `ctest -L unit` runs without either.
# Tests see VANE_BINARY_DIR (the build tree) as a string macro; VANE_PEER_DIR
# (the Node peers) comes with vane_test_support, the helpers that start them.
function(vane_add_test name)
  cmake_parse_arguments(T "PEERS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(label unit)
  if(T_PEERS)
    set(label peers)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
    PROPERTIES TIMEOUT ${VANE_TEST_TIMEOUT} LABELS ${label})
endfunction()
