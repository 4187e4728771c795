# The process boundary, checked by the build.
#
# Page side: every target defined below page/, and the few page-side modules of tests and
# benchmarks marked with stashwell_page_side(). It runs inside the sandboxed web processes, so it
# may link only other page-side targets, the shared libraries below, the web process extension
# library and GLib.
# Shared: the libraries both sides use (the page protocol, note box markup and colours, the
# snapshot text rules). They link only each other and GLib.
# UI side: every other target. It never links a page-side target or the web process extension
# library (the page-side module is loaded by WebKit, never linked).
#
# stashwell_check_sides() checks the links when the build is configured and writes the lists for
# the include check, a test (cmake/CheckSideIncludes.cmake) that reads the sources.

set(STASHWELL_SHARED_TARGETS sw_platform_base sw_page_protocol sw_markup_text sw_capture_text
    sw_capture_body)
# Headers of no library that both sides may include (GLib only).
set(STASHWELL_SHARED_HEADERS platform/dom/GObjectPtr.h)
set(STASHWELL_PAGE_EXTERNALS PkgConfig::WEBEXT PkgConfig::GLIB ${CMAKE_DL_LIBS})
set(STASHWELL_SHARED_EXTERNALS PkgConfig::GLIB)

# Marks page-side targets defined outside page/ (test and benchmark page modules).
function(stashwell_page_side)
  foreach(target ${ARGN})
    set_property(TARGET ${target} PROPERTY STASHWELL_PAGE_SIDE TRUE)
  endforeach()
endfunction()

function(_stashwell_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    _stashwell_all_targets(${subdir} sub)
    list(APPEND targets ${sub})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_stashwell_is_page_side target out)
  get_target_property(marked ${target} STASHWELL_PAGE_SIDE)
  get_target_property(dir ${target} SOURCE_DIR)
  string(FIND "${dir}/" "${CMAKE_SOURCE_DIR}/page/" at)
  if(marked OR at EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The direct link items of a target, without generator expression wrappers.
function(_stashwell_link_items target out)
  get_target_property(type ${target} TYPE)
  set(items "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(linked ${target} LINK_LIBRARIES)
    if(linked)
      list(APPEND items ${linked})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND items ${interface})
  endif()
  list(TRANSFORM items REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
  # Markers CMake puts around items linked from another folder.
  list(FILTER items EXCLUDE REGEX "^::@")
  list(REMOVE_DUPLICATES items)
  set(${out} ${items} PARENT_SCOPE)
endfunction()

# Fails when `target` reaches (through its own targets) an item that `allowed` does not hold, or,
# with `forbidden`, one that it holds. An empty `allowed` allows everything.
function(_stashwell_check_links target side allowed forbidden)
  set(queue ${target})
  set(seen ${target})
  while(queue)
    list(POP_FRONT queue current)
    _stashwell_link_items(${current} items)
    foreach(item ${items})
      if(item IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${item})
      set(bad FALSE)
      if(allowed AND NOT item IN_LIST allowed)
        set(bad TRUE)
      endif()
      if(item IN_LIST forbidden)
        set(bad TRUE)
      endif()
      if(bad)
        message(FATAL_ERROR "${side} target ${target} links ${item} (through ${current}), "
                "which its side of the process boundary may not use (cmake/StashwellSides.cmake)")
      endif()
      if(TARGET ${item})
        get_target_property(imported ${item} IMPORTED)
        if(NOT imported)
          list(APPEND queue ${item})
        endif()
      endif()
    endforeach()
  endwhile()
endfunction()

function(_stashwell_sources target out)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(files "")
  foreach(source ${sources})
    if(source MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE file)
    if(NOT file MATCHES "\\.(cpp|h)$" OR NOT EXISTS ${file})
      continue()
    endif()
    list(APPEND files ${file})
    string(REGEX REPLACE "\\.cpp$" ".h" header ${file})
    if(NOT header STREQUAL file AND EXISTS ${header})
      list(APPEND files ${header})
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(stashwell_check_sides)
  _stashwell_all_targets(${CMAKE_SOURCE_DIR} targets)
  set(page_targets "")
  foreach(target ${targets})
    _stashwell_is_page_side(${target} page)
    if(page)
      list(APPEND page_targets ${target})
    endif()
  endforeach()

  foreach(target ${targets})
    if(target IN_LIST page_targets)
      _stashwell_check_links(${target} "Page-side"
        "${page_targets};${STASHWELL_SHARED_TARGETS};${STASHWELL_PAGE_EXTERNALS}" "")
    elseif(target IN_LIST STASHWELL_SHARED_TARGETS)
      _stashwell_check_links(${target} "Shared"
        "${STASHWELL_SHARED_TARGETS};${STASHWELL_SHARED_EXTERNALS}" "")
    else()
      _stashwell_check_links(${target} "UI-side" "" "${page_targets};PkgConfig::WEBEXT")
    endif()
  endforeach()

  # The include check reads the sources of each side: every file below page/ and the sources of
  # the page-side targets elsewhere; the shared libraries' sources and the headers they offer.
  file(GLOB_RECURSE page_files ${CMAKE_SOURCE_DIR}/page/*.cpp ${CMAKE_SOURCE_DIR}/page/*.h)
  foreach(target ${page_targets})
    _stashwell_sources(${target} files)
    list(APPEND page_files ${files})
  endforeach()
  set(shared_files "")
  foreach(target ${STASHWELL_SHARED_TARGETS})
    _stashwell_sources(${target} files)
    list(APPEND shared_files ${files})
  endforeach()
  set(shared_headers ${STASHWELL_SHARED_HEADERS})
  foreach(file ${shared_files})
    if(file MATCHES "\\.h$")
      cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE relative)
      list(APPEND shared_headers ${relative})
    endif()
  endforeach()
  foreach(header ${STASHWELL_SHARED_HEADERS})
    list(APPEND shared_files ${CMAKE_SOURCE_DIR}/${header})
  endforeach()
  # Every other file: each header outside page/, and the sources of this build's other targets
  # (a source no target of this build compiles is checked by the builds that have it, such as
  # the benchmarks' page module).
  file(GLOB_RECURSE other_files ${CMAKE_SOURCE_DIR}/*.h)
  list(FILTER other_files EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/(build[^/]*|page|\\.git)/")
  foreach(target ${targets})
    if(NOT target IN_LIST page_targets)
      _stashwell_sources(${target} files)
      list(APPEND other_files ${files})
    endif()
  endforeach()
  list(REMOVE_ITEM other_files ${page_files})
  list(REMOVE_DUPLICATES other_files)
  list(REMOVE_DUPLICATES page_files)
  list(REMOVE_DUPLICATES shared_files)
  list(REMOVE_DUPLICATES shared_headers)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/side-sources.cmake CONTENT
"# Written by stashwell_check_sides() for cmake/CheckSideIncludes.cmake.
set(SOURCE_DIR \"@CMAKE_SOURCE_DIR@\")
set(PAGE_FILES \"@page_files@\")
set(SHARED_FILES \"@shared_files@\")
set(SHARED_HEADERS \"@shared_headers@\")
set(OTHER_FILES \"@other_files@\")
" @ONLY)
endfunction()
