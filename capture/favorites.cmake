# The reader's favourites (Internet Shortcut files in a Favorites directory) and their one-time
# import into the collection. No GTK.
add_library(sw_favorites STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FavoritesImport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InternetShortcut.cpp)
target_link_libraries(sw_favorites PUBLIC sw_collection sw_notification sw_platform_base PkgConfig::GLIB)
