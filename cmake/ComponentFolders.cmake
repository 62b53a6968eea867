# The folders the top CMakeLists.txt lists as the tree's components must each
# hold a CMakeLists.txt: a folder listed without one, or a listed folder that
# is gone, would otherwise leave its library out of the build without a word
# and surface later as a link error far from the cause, or not at all.
#
#   vistrel_require_component_lists(<folder>...)
#
# Fails the configure naming every such folder, relative to the project's top.
function(vistrel_require_component_lists)
  set(missing "")
  foreach(folder IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
        list(APPEND missing "${folder} (the folder has no CMakeLists.txt)")
      else()
        list(APPEND missing "${folder} (no such folder)")
      endif()
    endif()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " shown)
    message(FATAL_ERROR "component folders listed without a CMakeLists.txt:\n  ${shown}\n"
                        "Give each its CMakeLists.txt, or take it off the list.")
  endif()
endfunction()
