# Helpers that every module uses to declare its tests and fuzz targets. With
# BUILD_TESTING off, tests are not built and GoogleTest is not needed; fuzz targets are
# built only as libFuzzer programs (WITH_FUZZERS) or as corpus replays (tests).

if(BUILD_TESTING)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# project_speed_up_test_build(<target>)
# Test programs are most of the build. Their sources share one precompiled header of the
# test framework, and in an optimised build they are compiled without optimisation: the
# code under test lives in the libraries, which keep the build's flags, and the test code
# around it compiles in half the time unoptimised.
function(project_speed_up_test_build target)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <filesystem> <string> <vector>)
  if(NOT WITH_SANITIZERS)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
  endif()
endfunction()

# project_add_unit_tests(<target> <dir> LIBS <libs...> [SOURCES <files...>])
# Builds every <dir>/*_test.cpp into one GoogleTest executable and registers its tests.
function(project_add_unit_tests target dir)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  add_executable(${target} ${test_sources} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  project_speed_up_test_build(${target})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# project_add_fuzz_target(<name> SOURCES <files...> LIBS <libs...> CORPUS <dir>)
# With WITH_FUZZERS the target is a libFuzzer executable. Otherwise, when tests are
# built, it is built with a small driver that replays every file of its seed corpus,
# and that replay is a test, so each parser meets its corpus (and every past finding
# kept there) on every run. Returns without a target when neither applies.
function(project_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(WITH_FUZZERS)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  elseif(BUILD_TESTING)
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    add_test(NAME ${name}.corpus_replay COMMAND ${name} ${ARG_CORPUS})
  else()
    return()
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY PROJECT_FUZZ_TARGETS "${name}|${ARG_CORPUS}")
  get_property(all GLOBAL PROPERTY PROJECT_FUZZ_TARGETS)
  string(REPLACE ";" "\n" lines "${all}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${lines}\n")
endfunction()
