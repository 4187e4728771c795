# The page-side module of a sanitized GUI build. WebKit loads it into its own web process, which is
# not built with the sanitizer runtime, so an instrumented module cannot be loaded there (its
# __asan_* symbols stay unresolved). This builds the same stashwell_page target in a build of its
# own without the sanitizers and puts it where the instrumented module expects it, beside
# stashwell.so; the UI side stays fully instrumented.
include(ExternalProject)

set(_page_build ${CMAKE_BINARY_DIR}/page-side)
set(_page_file ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/${STASHWELL_PAGE_MODULE_FILE})
# The inner build puts its modules in the same place below its own folder.
file(RELATIVE_PATH _module_folder ${CMAKE_BINARY_DIR} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

# The same choices as this build (image base, fixed addresses, ...), only the sanitizers off.
set(_page_args
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
  -DBUILD_TESTING=OFF)
get_cmake_property(_cache_names CACHE_VARIABLES)
foreach(_name ${_cache_names})
  if(_name MATCHES "^STASHWELL_" AND NOT _name MATCHES "^STASHWELL_(SANITIZE|WITH_GUI|BENCH|FUZZ)$")
    list(APPEND _page_args "-D${_name}=${${_name}}")
  endif()
endforeach()
list(APPEND _page_args -DSTASHWELL_SANITIZE=OFF -DSTASHWELL_WITH_GUI=ON)

ExternalProject_Add(stashwell_page_unsanitized
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${_page_build}
  PREFIX ${_page_build}/steps
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS ${_page_args}
  # The inner build decides what is out of date; two jobs, beside the outer build's own.
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target stashwell_page --parallel 2
  BUILD_ALWAYS ON
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different
    <BINARY_DIR>/${_module_folder}/${STASHWELL_PAGE_MODULE_FILE} ${_page_file}
  BUILD_BYPRODUCTS ${_page_file})

add_library(stashwell_page MODULE IMPORTED GLOBAL)
set_target_properties(stashwell_page PROPERTIES IMPORTED_LOCATION ${_page_file})
add_dependencies(stashwell_page stashwell_page_unsanitized)
