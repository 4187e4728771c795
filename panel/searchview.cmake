# The panel's search entry and result list, on the search service.
if(STASHWELL_WITH_GUI)
  add_library(sw_panel_search STATIC ${CMAKE_CURRENT_LIST_DIR}/SearchView.cpp)
  target_link_libraries(sw_panel_search PUBLIC sw_search sw_panel_tree PkgConfig::GTKMM)
endif()
