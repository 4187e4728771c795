# The browser host. Address rules, the page-side module folder, the registry catalog of add-ons and
# module loading need no display and are also built (and tested) in the sanitizer build; the
# application itself needs GTK and WebKit.
add_library(sw_host_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AddressText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExtensionFolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AddonCatalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AddonModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AddonHost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Registration.cpp)
target_link_libraries(sw_host_core PUBLIC sw_platform_base sw_com sw_registry PkgConfig::GLIB ${CMAKE_DL_LIBS})

if(STASHWELL_WITH_GUI)
  add_library(sw_host STATIC
    ${CMAKE_CURRENT_LIST_DIR}/WebSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProblemBanner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BrowserWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BrowserObject.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BandSite.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BandHost.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowAddons.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FormatMenu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BookmarkMenuWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BookmarkMenu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BrowserApplication.cpp)
  target_link_libraries(sw_host PUBLIC sw_host_core PkgConfig::GTKMM PkgConfig::WEBKIT)

  add_executable(stashwell ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  # Tests run it as a child; under the sanitizers its leak check starts where its tests' does.
  stashwell_watch_leaks_after_startup(stashwell)
  target_link_libraries(stashwell PRIVATE sw_host sw_bookmarks)
endif()
