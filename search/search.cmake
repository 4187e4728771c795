# Full-text search over the collection: names, addresses, folders and the visible text of every
# snapshot, on SQLite FTS5; snapshot text taken with a real HTML parser (gumbo). No GTK.
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)

add_library(sw_search STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CjkText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SearchQuery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExcerptMarkup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SnapshotText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IndexShard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RebuildLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SearchIndex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SearchService.cpp)
target_link_libraries(sw_search PUBLIC sw_collection sw_platform_base PkgConfig::GLIB
  PkgConfig::SQLITE PkgConfig::GUMBO)
