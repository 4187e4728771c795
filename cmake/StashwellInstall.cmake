# Installed layout below CMAKE_INSTALL_PREFIX (default /usr/local):
#   bin/                    stashwell and the tools
#   lib/stashwell/          the add-on module and its page-side module
#   share/stashwell/icons/  the add-on's button icons (found from the module's folder)
#   share/applications/, share/icons/hicolor/, share/metainfo/   desktop integration
# The browser finds everything relative to its own executable, so any prefix works.
set(STASHWELL_APP_ID org.stashwell.Browser)
set(STASHWELL_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/resources/desktop)

install(TARGETS stashwell-tree RUNTIME DESTINATION bin)
if(STASHWELL_WITH_GUI)
  install(TARGETS stashwell RUNTIME DESTINATION bin)
  install(TARGETS stashwell_module LIBRARY DESTINATION lib/stashwell)
  # The sanitized display build imports its page-side module from a build of its own.
  get_target_property(page_imported stashwell_page IMPORTED)
  if(page_imported)
    get_target_property(page_file stashwell_page IMPORTED_LOCATION)
    install(PROGRAMS ${page_file} DESTINATION lib/stashwell)
  else()
    install(TARGETS stashwell_page LIBRARY DESTINATION lib/stashwell)
  endif()
  install(DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/icons/ DESTINATION share/stashwell/icons
          FILES_MATCHING PATTERN "*.svg" PATTERN "*.png")
  # Also marks the prefix as an installed Stashwell when no button icon was available to copy.
  install(DIRECTORY DESTINATION share/stashwell)
  install(FILES ${STASHWELL_DESKTOP_DIR}/${STASHWELL_APP_ID}.desktop
          DESTINATION share/applications)
  install(FILES ${STASHWELL_DESKTOP_DIR}/${STASHWELL_APP_ID}.metainfo.xml
          DESTINATION share/metainfo)
  install(FILES ${STASHWELL_DESKTOP_DIR}/${STASHWELL_APP_ID}.svg
          DESTINATION share/icons/hicolor/scalable/apps)
  install(FILES ${STASHWELL_DESKTOP_DIR}/${STASHWELL_APP_ID}-symbolic.svg
          DESTINATION share/icons/hicolor/symbolic/apps)
endif()

include(cmake/StashwellPackage.cmake)
