# vistrel_add_test(<name> SOURCES ... LIBS ... [COST <seconds>] [LOCK <name>]):
# one GoogleTest program per component. COST, about the longest of its tests,
# makes ctest start the program's tests before the short ones of other
# programs, so that a parallel run does not end waiting for a long test that
# started last. LOCK runs the program's tests one at a time (ctest's
# RESOURCE_LOCK): long runs that time what a path does keep out of each
# other's way.
if(VISTREL_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(vistrel_add_test name)
  cmake_parse_arguments(ARG "" "COST;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  vistrel_target_defaults(${name})
  # The build's folders come from test_build_paths, not from compiler flags:
  # objects that name no folder of their clone are shared by the compiler
  # cache with clones at other paths.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_build_paths GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Tests pin the time zone, silence audio and draw offscreen. The variables
  # go in through env as the tests' launcher: gtest_discover_tests splits a
  # PROPERTIES ENVIRONMENT list and would keep only its first entry.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;TZ=Asia/Shanghai;SDL_AUDIODRIVER=dummy;QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  set(properties "")
  if(ARG_COST)
    list(APPEND properties COST ${ARG_COST})
  endif()
  if(ARG_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120)
  endif()
endfunction()

# vistrel_add_fuzz_target(<name> SOURCES ... LIBS ... [SEEDS <files or folders>...]):
# a parser of outside input exercised two ways. The ctest run links the target
# with our own mutation driver, replays its seeds and mutates them for a
# bounded time (VISTREL_FUZZ_SECONDS). With clang, -DVISTREL_LIBFUZZER=ON (what
# scripts/fuzz configures) also builds fuzz/<name>_libfuzzer for long runs,
# listed with its seeds in fuzz/targets.txt.
option(VISTREL_LIBFUZZER "Also build libFuzzer binaries (clang only)" OFF)
if(VISTREL_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VISTREL_LIBFUZZER needs clang (CC=clang CXX=clang++)")
  endif()
  # Every library a target feeds counts its own coverage, so that libFuzzer
  # steers by what the parser does with an input, not by the harness alone.
  add_compile_options(-fsanitize=fuzzer-no-link)
  set_property(GLOBAL PROPERTY VISTREL_FUZZ_TARGETS "")
  function(vistrel_write_fuzz_targets)
    get_property(lines GLOBAL PROPERTY VISTREL_FUZZ_TARGETS)
    list(JOIN lines "\n" text)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${text}\n")
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vistrel_write_fuzz_targets)
endif()

# The mutation driver is one object that every fuzz target links.
if(VISTREL_BUILD_TESTS)
  add_library(vistrel_fuzz_driver OBJECT ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzDriver.cpp)
  vistrel_target_defaults(vistrel_fuzz_driver)
endif()

function(vistrel_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:vistrel_fuzz_driver>)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  vistrel_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} ${ARG_SEEDS})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "VISTREL_FUZZ_SECONDS=10;TZ=Asia/Shanghai;ASAN_OPTIONS=detect_leaks=1"
    TIMEOUT 300
    COST 10)
  if(VISTREL_LIBFUZZER)
    add_executable(${name}_libfuzzer ${ARG_SOURCES})
    set_target_properties(${name}_libfuzzer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    vistrel_target_defaults(${name}_libfuzzer)
    target_compile_options(${name}_libfuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_libfuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_libfuzzer PRIVATE ${ARG_LIBS} Threads::Threads)
    # One line per target: its name, then its seeds, separated by tabs.
    list(JOIN ARG_SEEDS "\t" seeds)
    set_property(GLOBAL APPEND PROPERTY VISTREL_FUZZ_TARGETS "${name}\t${seeds}")
  endif()
endfunction()
