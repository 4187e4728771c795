# The snapshot text.
#   sw_capture_text  the mark line and web address rules (no GTK, no WebKit)
#   (building the text on the page side, sw_capture_page, is in page/capture/)
#   sw_capture_tokens filling in the resource tokens of a snapshot text, and the text of the
#                     stylesheets written into it (no GTK, no WebKit)
#   sw_capture_assembly the snapshot's body put together in order as its resources come (no GTK,
#                     no WebKit)
#   sw_capture_ui    asking a web view's page for it and keeping its resources inside, UI side
set(STASHWELL_SAVED_FROM_URL "http://www.stashwell.net/" CACHE STRING
    "The fixed internet address of the mark line of every snapshot")
if(NOT STASHWELL_SAVED_FROM_URL MATCHES "^[!-~]+$")
  message(FATAL_ERROR "STASHWELL_SAVED_FROM_URL must be printable ASCII without spaces")
endif()
string(LENGTH "${STASHWELL_SAVED_FROM_URL}" saved_from_url_length)

add_library(sw_capture_text STATIC ${CMAKE_CURRENT_LIST_DIR}/SavedText.cpp)
target_link_libraries(sw_capture_text PUBLIC PkgConfig::GLIB)
target_compile_definitions(sw_capture_text PRIVATE
  STASHWELL_SAVED_FROM_URL="${STASHWELL_SAVED_FROM_URL}"
  STASHWELL_SAVED_FROM_URL_LENGTH=${saved_from_url_length})

add_library(sw_capture_tokens STATIC ${CMAKE_CURRENT_LIST_DIR}/ResourceTokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StylesheetText.cpp)
target_link_libraries(sw_capture_tokens PUBLIC PkgConfig::GLIB)

# Putting a snapshot's body together in order as its resources come (GLib only).
add_library(sw_capture_assembly STATIC ${CMAKE_CURRENT_LIST_DIR}/SnapshotAssembly.cpp)
target_link_libraries(sw_capture_assembly PUBLIC sw_capture_tokens sw_snapshot_file)

# The snapshot text between the two sides: a sealed memory file (GLib and POSIX only).
add_library(sw_capture_body STATIC ${CMAKE_CURRENT_LIST_DIR}/SavedTextBody.cpp)
target_link_libraries(sw_capture_body PUBLIC sw_page_protocol sw_platform_base)

if(STASHWELL_WITH_GUI)
  pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
  add_library(sw_capture_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SavedTextRequest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SnapshotResources.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ViewResources.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BackgroundWork.cpp)
  target_link_libraries(sw_capture_ui PUBLIC sw_page_channel sw_capture_text sw_capture_tokens
    sw_capture_assembly sw_capture_body PkgConfig::SOUP)
endif()
