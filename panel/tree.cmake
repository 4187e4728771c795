# The collection tree control on GTK 4 list widgets, its row drawing and style sheet.
if(STASHWELL_WITH_GUI)
  # The style sheet is compiled in, so the module needs no resource files beside it.
  set(tree_css ${CMAKE_SOURCE_DIR}/resources/panel/tree.css)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tree_css})
  file(READ ${tree_css} tree_css_text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/panel/TreeStyle.h
    CONTENT "#pragma once\n// Generated from resources/panel/tree.css.\nnamespace stashwell {\ninline constexpr const char* kTreeStyleSheet = R\"css(@tree_css_text@)css\";\n}\n"
    @ONLY)

  add_library(sw_panel_tree STATIC
    ${CMAKE_CURRENT_LIST_DIR}/TreeCtrl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TreeCtrlAccessible.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TreeCtrlDelete.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TreeCtrlListModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TreeCtrlNotices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TreeCtrlRows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TreeCtrlSnapshot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TreeFolderModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TreeItemRow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TreeRowLabel.cpp)
  target_include_directories(sw_panel_tree PRIVATE ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(sw_panel_tree PUBLIC sw_treebinding sw_notification sw_registry sw_desktop
    PkgConfig::GTKMM)
endif()
