# vistrel_add_test(<name> SOURCES ... LIBS ...): one GoogleTest program per component.
if(VISTREL_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(vistrel_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  vistrel_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VISTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VISTREL_APP_ROOT="${VISTREL_APP_ROOT}")
  # Tests pin the time zone, silence audio and draw offscreen. The variables
  # go in through env as the tests' launcher: gtest_discover_tests splits a
  # PROPERTIES ENVIRONMENT list and would keep only its first entry.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;TZ=Asia/Shanghai;SDL_AUDIODRIVER=dummy;QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120)
endfunction()

# vistrel_add_fuzz_target(<name> SOURCES ... LIBS ... [SEEDS <files or folders>...]):
# a parser of outside input exercised two ways. The ctest run links the target
# with our own mutation driver and runs it for a bounded time (VISTREL_FUZZ_SECONDS);
# with clang, -DVISTREL_LIBFUZZER=ON also builds <name>_libfuzzer for long runs.
option(VISTREL_LIBFUZZER "Also build libFuzzer binaries (clang only)" OFF)
function(vistrel_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzDriver.cpp)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  vistrel_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} ${ARG_SEEDS})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "VISTREL_FUZZ_SECONDS=10;TZ=Asia/Shanghai;ASAN_OPTIONS=detect_leaks=1"
    TIMEOUT 300)
  if(VISTREL_LIBFUZZER AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name}_libfuzzer ${ARG_SOURCES})
    target_compile_options(${name}_libfuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_libfuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_libfuzzer PRIVATE ${ARG_LIBS} Threads::Threads)
  endif()
endfunction()
