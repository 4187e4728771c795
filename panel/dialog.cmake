# The side band, its panel dialog, and the per-process pointer to the band last shown.
#   sw_panel_active  ActivePanelBand (no GTK: the page saver and its tests link it)
#   sw_panel_dialog  CStashwellBand and CStashwellDlg on gtkmm
add_library(sw_panel_active STATIC ${CMAKE_CURRENT_LIST_DIR}/ActivePanelBand.cpp)
target_link_libraries(sw_panel_active PUBLIC sw_notification)

if(STASHWELL_WITH_GUI)
  add_library(sw_panel_dialog STATIC
    ${CMAKE_CURRENT_LIST_DIR}/StashwellDlg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StashwellBand.cpp)
  target_link_libraries(sw_panel_dialog PUBLIC sw_panel_active sw_panel_tree sw_panel_search sw_favorites
    sw_module_ids sw_collection sw_platform_base PkgConfig::GTKMM)
endif()
