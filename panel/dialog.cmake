# The side band, its panel dialog, and the per-process pointer to the band last shown.
#   sw_panel_active  ActivePanelBand (no GTK: the page saver and its tests link it)
#   sw_panel_dialog  CStashwellBand and CStashwellDlg on gtkmm
add_library(sw_panel_active STATIC ${CMAKE_CURRENT_LIST_DIR}/ActivePanelBand.cpp)
target_link_libraries(sw_panel_active PUBLIC sw_notification)
