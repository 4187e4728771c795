# The side band and its panel dialog (CStashwellBand and CStashwellDlg on gtkmm). The band is the
# saver's IActivePanel, which lives below in browser/ (sw_active_panel).
if(STASHWELL_WITH_GUI)
  add_library(sw_panel_dialog STATIC
    ${CMAKE_CURRENT_LIST_DIR}/StashwellDlg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StashwellBand.cpp)
  target_link_libraries(sw_panel_dialog PUBLIC sw_active_panel sw_panel_tree sw_panel_search sw_favorites
    sw_module_ids sw_collection sw_platform_base sw_com PkgConfig::GTKMM)
endif()
