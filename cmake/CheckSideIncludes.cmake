# The include half of the process boundary: cmake -DLISTS=<side-sources.cmake> -P this file.
# (The link half is checked when the build is configured, cmake/StashwellSides.cmake.)
#   page-side files include only page/ headers, the shared headers and no UI toolkit header;
#   shared files include only shared headers and no toolkit or WebKit header;
#   every other file (the UI side, tests, benchmarks) includes no page/ header.
# LISTS sets SOURCE_DIR, PAGE_FILES, SHARED_FILES, SHARED_HEADERS and OTHER_FILES.
cmake_minimum_required(VERSION 3.25)
if(NOT LISTS)
  message(FATAL_ERROR "usage: cmake -DLISTS=side-sources.cmake -P CheckSideIncludes.cmake")
endif()
include(${LISTS})

set(ui_toolkit "^(gtk/|gtkmm|gdk/|gdkmm|glibmm|giomm|sigc\\+\\+|libsoup/|webkit/webkit\\.h)")
set(any_toolkit "${ui_toolkit}|^(jsc/|webkit/)")
set(problems "")

# Appends "file: #include ..." to problems for each include the rule refuses.
function(check_file file quoted_rule system_pattern)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE shown)
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" target "${line}")
    set(refused FALSE)
    if(target MATCHES "^\"([^\"]+)\"")
      set(header ${CMAKE_MATCH_1})
      if(quoted_rule STREQUAL "page")
        if(NOT header MATCHES "^page/" AND NOT header IN_LIST SHARED_HEADERS)
          set(refused TRUE)
        endif()
      elseif(quoted_rule STREQUAL "shared")
        if(NOT header IN_LIST SHARED_HEADERS)
          set(refused TRUE)
        endif()
      elseif(header MATCHES "^page/")
        set(refused TRUE)
      endif()
    elseif(system_pattern AND target MATCHES "^<([^>]+)>")
      if(CMAKE_MATCH_1 MATCHES "${system_pattern}")
        set(refused TRUE)
      endif()
    endif()
    if(refused)
      set(problems "${problems}  ${shown}: ${line}\n")
    endif()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

foreach(file ${PAGE_FILES})
  check_file(${file} page "${ui_toolkit}")
endforeach()
foreach(file ${SHARED_FILES})
  check_file(${file} shared "${any_toolkit}")
endforeach()

foreach(file ${OTHER_FILES})
  check_file(${file} other "")
endforeach()

if(problems)
  message(FATAL_ERROR "Includes across the process boundary:\n${problems}"
          "The page side (page/) runs in the web processes and includes only page/ and shared "
          "headers; the UI side never includes page/ (cmake/StashwellSides.cmake).")
endif()
message(STATUS "Process boundary: every include stays on its side")
