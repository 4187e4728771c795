# The page save engine.
#   sw_snapshot_file  the snapshot file format, the stream of parts it is written from and its
#                     atomic write (GLib only)
#   sw_dataengine     CDataEngine: filing a saved page or link into the collection, and, with the
#                     GUI, asking a web view's page for its text
add_library(sw_snapshot_file STATIC ${CMAKE_CURRENT_LIST_DIR}/SnapshotFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BodyStream.cpp)
target_link_libraries(sw_snapshot_file PUBLIC sw_platform_base PkgConfig::GLIB)

add_library(sw_dataengine STATIC ${CMAKE_CURRENT_LIST_DIR}/DataEngine.cpp)
target_link_libraries(sw_dataengine PUBLIC sw_snapshot_file sw_capture_text sw_notification
  sw_active_panel sw_page_protocol)
if(STASHWELL_WITH_GUI)
  target_compile_definitions(sw_dataengine PRIVATE STASHWELL_WITH_GUI=1)
  target_link_libraries(sw_dataengine PUBLIC sw_capture_ui PkgConfig::WEBKIT)
endif()
