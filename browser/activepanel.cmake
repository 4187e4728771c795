# The per-process pointer to the panel last shown and what the page saver asks of it (IActivePanel).
# No GTK: the saver links it without linking the panel.
add_library(sw_active_panel STATIC ${CMAKE_CURRENT_LIST_DIR}/ActivePanel.cpp)
target_link_libraries(sw_active_panel PUBLIC sw_notification)
