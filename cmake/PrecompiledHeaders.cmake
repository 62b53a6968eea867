# Precompiled headers: the standard headers most of our sources include (and,
# in the test programs, GoogleTest) are parsed once per kind of target instead
# of once per source. Parsing them was most of a source's compile time in the
# sanitizer build. A precompiled header is only valid with the code-generation
# flags it was built with, so there is one for each kind of object: position
# independent for libraries, position independent executable for programs,
# and the latter with GoogleTest for test programs. Programs that take Qt's
# flags directly (Qt asks for position-independent code in executables too)
# parse their headers themselves. With -Winvalid-pch (which CMake adds) and
# -Werror, a header that stops matching its users fails the build by name
# rather than silently costing the time again.
#
# The headers come in before each source's own includes, so a source that
# forgets an include it needs still compiles with them. They are therefore
# the sanitizer build's alone, the build that compiles everything on every
# test run; the optimised build (scripts/run) and the clang build parse each
# source's includes as written and catch what one forgot.
option(VISTREL_PCH "Precompile the shared standard and test headers" ${VISTREL_SANITIZE})

set(VISTREL_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef>
  <cstdint> <cstdio> <cstdlib> <cstring> <deque> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <set> <string> <string_view>
  <system_error> <thread> <utility> <vector>)

if(VISTREL_PCH)
  set(VISTREL_PCH_SOURCE ${CMAKE_BINARY_DIR}/generated/pch/PchDonor.cpp)
  file(WRITE ${VISTREL_PCH_SOURCE}.in "int main() { return 0; }\n")
  configure_file(${VISTREL_PCH_SOURCE}.in ${VISTREL_PCH_SOURCE} COPYONLY)

  # C++ headers only: within a generator expression a header's closing
  # bracket is written $<ANGLE-R>.
  function(vistrel_cxx_headers out)
    list(TRANSFORM ARGN REPLACE ">$" "$<ANGLE-R>")
    list(TRANSFORM ARGN REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
    set(${out} ${ARGN} PARENT_SCOPE)
  endfunction()
  vistrel_cxx_headers(std_headers ${VISTREL_PCH_STD_HEADERS})
  vistrel_cxx_headers(test_headers ${VISTREL_PCH_STD_HEADERS} <gtest/gtest.h>)

  # The donors: the smallest targets of each kind, whose headers the others reuse.
  add_library(vistrel_pch_library OBJECT ${VISTREL_PCH_SOURCE})
  target_precompile_headers(vistrel_pch_library PRIVATE ${std_headers})
  add_executable(vistrel_pch_program ${VISTREL_PCH_SOURCE})
  target_precompile_headers(vistrel_pch_program PRIVATE ${std_headers})
  if(VISTREL_BUILD_TESTS)
    add_executable(vistrel_pch_test ${VISTREL_PCH_SOURCE})
    target_link_libraries(vistrel_pch_test PRIVATE GTest::gtest)
    target_precompile_headers(vistrel_pch_test PRIVATE ${test_headers})
  endif()
  foreach(donor vistrel_pch_library vistrel_pch_program vistrel_pch_test)
    if(TARGET ${donor})
      set_target_properties(${donor} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()

  # Runs once every folder has defined its targets: each of our own targets
  # (those vistrel_target_defaults saw) takes the donor of its kind.
  function(vistrel_assign_precompiled_headers)
    get_property(targets GLOBAL PROPERTY VISTREL_OWN_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(options ${target} COMPILE_OPTIONS)
      get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
      # The libFuzzer builds instrument with flags of their own; a target
      # whose own flags change what the headers say opts out.
      if(options MATCHES "-fsanitize=fuzzer" OR disabled)
        continue()
      endif()
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(NOT libs)
        set(libs "")
      endif()
      if(type STREQUAL "EXECUTABLE")
        if(libs MATCHES "(^|;)Qt6::")
          continue()
        elseif(TARGET vistrel_pch_test AND libs MATCHES "(^|;)GTest::gtest(;|$)")
          set(donor vistrel_pch_test)
        else()
          set(donor vistrel_pch_program)
        endif()
      elseif(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        set(donor vistrel_pch_library)
      else()
        continue()
      endif()
      target_precompile_headers(${target} REUSE_FROM ${donor})
      # The headers are C++ ones: a C source of the target goes without.
      get_target_property(sources ${target} SOURCES)
      get_target_property(folder ${target} SOURCE_DIR)
      foreach(source IN LISTS sources)
        if(source MATCHES "\\.c$")
          cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
          set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vistrel_assign_precompiled_headers)
endif()
