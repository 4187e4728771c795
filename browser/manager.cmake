# The browser helper object and the process's record of completed documents. No GTK.
add_library(sw_browser_manager STATIC ${CMAKE_CURRENT_LIST_DIR}/StashwellManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowProblemFeed.cpp)
target_link_libraries(sw_browser_manager PUBLIC sw_module_ids sw_com sw_collection)
