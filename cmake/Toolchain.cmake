# Compiler launcher, warnings and sanitizers shared by every target of the tree.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The compiler cache reuses objects built with a precompiled header only
  # when told not to compare the macros the header defined and the time
  # macros (which no source of ours uses); see cmake/PrecompiledHeaders.cmake.
  set(VISTREL_CCACHE env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${VISTREL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VISTREL_CCACHE})
endif()
# Debug information names the tree's folders relative to its top, so that a
# clone at another path compiles to the same objects: with CCACHE_BASEDIR set
# to the top (scripts/test, scripts/run), ccache then reuses what another
# clone of the tree built instead of hashing each clone's build folder apart.
add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)

# The linker: mold when it is installed (scripts/setup installs it), which
# links a sanitizer test program in about a third of the processor time the
# default linker takes; the default linker otherwise. Linking changes no
# code, so every build takes it.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=mold VISTREL_HAVE_MOLD)
if(VISTREL_HAVE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

if(VISTREL_SANITIZE)
  # -g1: line tables, all that the sanitizers' stack traces need, at about
  # three quarters of the compile time of full debug information. -Og: the
  # optimisations of -O1 that keep the program as written, which keep the
  # instrumented tests as quick as -O1 does, at about three quarters of its
  # compile time; the sanitizers check every access the source makes.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -Og -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings for our own code. Third-party headers come in as system headers.
set(VISTREL_WARNINGS -Wall -Wextra)
if(VISTREL_WERROR)
  list(APPEND VISTREL_WARNINGS -Werror)
endif()

# vistrel_target_defaults(<target>): warnings for a target of our own, and
# the precompiled headers its kind of target shares.
function(vistrel_target_defaults target)
  target_compile_options(${target} PRIVATE ${VISTREL_WARNINGS})
  set_property(GLOBAL APPEND PROPERTY VISTREL_OWN_TARGETS ${target})
endfunction()

find_package(Threads REQUIRED)
