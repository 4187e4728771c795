# stashwell_add_subfolders(): adds every sub-folder of the current folder that has a CMakeLists.txt.
# stashwell_add_components(): also includes every NAME.cmake fragment beside the caller first, so
# each component of a folder brings its own fragment and nobody edits a shared list.
# Macros, so that fragments run in the folder's own scope as if written there.
macro(stashwell_add_subfolders)
  file(GLOB _stashwell_children LIST_DIRECTORIES true CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_stashwell_child ${_stashwell_children})
    if(IS_DIRECTORY ${_stashwell_child} AND EXISTS ${_stashwell_child}/CMakeLists.txt)
      add_subdirectory(${_stashwell_child})
    endif()
  endforeach()
endmacro()

macro(stashwell_add_components)
  file(GLOB _stashwell_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(_stashwell_fragment ${_stashwell_fragments})
    include(${_stashwell_fragment})
  endforeach()
  stashwell_add_subfolders()
endmacro()
