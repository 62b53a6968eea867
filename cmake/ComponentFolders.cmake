# The folders the top CMakeLists.txt lists as the tree's components must each
# hold a CMakeLists.txt, and so must their test folders: a folder listed
# without one, or a listed folder that is gone, would otherwise leave its
# library or its test program out of the build without a word, to surface
# later as a link error far from the cause, or not at all.
#
#   vistrel_require_component_lists(<folder>...)
#     each <folder> below the project's top
#   vistrel_require_test_lists(<tests folder> <component>...)
#     each <component>'s folder below <tests folder>
#
# Each fails the configure naming every such folder, relative to the
# project's top.

# The folders among `folders` below `base` without a CMakeLists.txt, each
# with why, in `out`.
function(vistrel_folders_without_lists out base)
  file(RELATIVE_PATH shown_base ${PROJECT_SOURCE_DIR} ${base})
  if(shown_base STREQUAL "")
    set(prefix "")
  else()
    set(prefix "${shown_base}/")
  endif()
  set(missing "")
  foreach(folder IN LISTS ARGN)
    if(NOT EXISTS ${base}/${folder}/CMakeLists.txt)
      if(IS_DIRECTORY ${base}/${folder})
        list(APPEND missing "${prefix}${folder} (the folder has no CMakeLists.txt)")
      else()
        list(APPEND missing "${prefix}${folder} (no such folder)")
      endif()
    endif()
  endforeach()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

function(vistrel_require_component_lists)
  vistrel_folders_without_lists(missing ${PROJECT_SOURCE_DIR} ${ARGN})
  if(missing)
    list(JOIN missing "\n  " shown)
    message(FATAL_ERROR "component folders listed without a CMakeLists.txt:\n  ${shown}\n"
                        "Give each its CMakeLists.txt, or take it off the list.")
  endif()
endfunction()

function(vistrel_require_test_lists tests)
  vistrel_folders_without_lists(missing ${tests} ${ARGN})
  if(missing)
    list(JOIN missing "\n  " shown)
    message(FATAL_ERROR "test folders of listed components without a CMakeLists.txt:\n  ${shown}\n"
                        "Give each its CMakeLists.txt, or name the component among those tested elsewhere.")
  endif()
endfunction()
