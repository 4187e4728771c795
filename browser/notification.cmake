# Panel notification across processes and the application of change notices to the store.
add_library(sw_notification STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PanelNotification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StoreNoticeApplier.cpp)
target_link_libraries(sw_notification PUBLIC sw_ipc sw_collection)
