# Helpers that keep each package's CMakeLists.txt down to its own facts.
#
#   state_library(NAME SOURCES a.cpp b.cpp DEPS other_lib ...)
#   state_test(NAME SOURCES a_test.cpp DEPS lib ...)      -> one ctest entry per binary
#   state_fuzz(NAME SOURCES a_fuzz.cpp DEPS lib ...)      -> only with STATE_FUZZ
#
# Library names are the folder path with '/' turned into '_' (core/types -> core_types).

function(state_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

function(state_test name)
  if(STATE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE STATE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 1200)
endfunction()

function(state_fuzz name)
  if(NOT STATE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY STATE_FUZZ_TARGETS ${name})
endfunction()

# state_embed(<target> FILE ... NAMESPACE ... SYMBOL ...): a data file as a byte array.
include(Embed)
