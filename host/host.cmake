# The browser host. The address and extension-folder helpers need no display and are also built
# (and tested) in the sanitizer build; the application itself needs GTK and WebKit.
add_library(sw_host_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AddressText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExtensionFolder.cpp)
target_link_libraries(sw_host_core PUBLIC sw_platform_base PkgConfig::GLIB)

if(STASHWELL_WITH_GUI)
  add_library(sw_host STATIC
    ${CMAKE_CURRENT_LIST_DIR}/WebSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BrowserWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BrowserApplication.cpp)
  target_link_libraries(sw_host PUBLIC sw_host_core PkgConfig::GTKMM PkgConfig::WEBKIT)

  add_executable(stashwell ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_link_libraries(stashwell PRIVATE sw_host)
endif()
