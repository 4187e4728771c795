# Bookmarks of other browsers in and out: the Netscape bookmark file (gumbo), Firefox's
# places.sqlite (SQLite), Chromium-family Bookmarks JSON (json-glib), the import into the
# collection through panel notices, the export, and the command line for both. No GTK.
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(JSONGLIB REQUIRED IMPORTED_TARGET json-glib-1.0)

add_library(sw_bookmarks STATIC
  ${CMAKE_CURRENT_LIST_DIR}/BookmarkTree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetscapeBookmarks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChromiumBookmarks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FirefoxPlaces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BookmarkFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BookmarkImport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BookmarkExport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BookmarkCommand.cpp)
target_link_libraries(sw_bookmarks PUBLIC sw_notification sw_collection sw_favorites
  PkgConfig::GUMBO PkgConfig::SQLITE PkgConfig::JSONGLIB PkgConfig::GLIB)
