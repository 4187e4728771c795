# The Quillo toolbar: the band object and its toolbar control (gtkmm).
set(STASHWELL_HOME_PAGE_URL "http://www.stashwell.net/" CACHE STRING
    "The maker's web site, opened by the toolbar's home and help commands")
set(STASHWELL_SUPPORT_MAIL_ADDRESS "support@stashwell.net" CACHE STRING
    "The address the toolbar's \"Email Us\" writes to")
if(NOT STASHWELL_HOME_PAGE_URL MATCHES "^https?://[!-~]+$")
  message(FATAL_ERROR "STASHWELL_HOME_PAGE_URL must be an http or https address without spaces")
endif()
if(NOT STASHWELL_SUPPORT_MAIL_ADDRESS MATCHES "^[^@ \"\\\\]+@[^@ \"\\\\]+$")
  message(FATAL_ERROR "STASHWELL_SUPPORT_MAIL_ADDRESS must be one mail address")
endif()

if(STASHWELL_WITH_GUI)
  # The toolbar's own icons (coloured, drawn for 16 pixels), built into the library.
  set(toolbar_icons_dir ${CMAKE_SOURCE_DIR}/resources/toolbar)
  set(toolbar_icons_c ${CMAKE_CURRENT_BINARY_DIR}/toolbar-resources.c)
  file(GLOB toolbar_icon_files ${toolbar_icons_dir}/*.svg)
  add_custom_command(OUTPUT ${toolbar_icons_c}
    COMMAND glib-compile-resources --generate-source --manual-register --c-name stashwell_toolbar
            --sourcedir ${toolbar_icons_dir} --target ${toolbar_icons_c}
            ${toolbar_icons_dir}/toolbar.gresource.xml
    DEPENDS ${toolbar_icons_dir}/toolbar.gresource.xml ${toolbar_icon_files}
    VERBATIM)
  add_library(sw_toolbar STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SearchBand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SearchBar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinkPrompt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OverflowLayout.cpp
    ${toolbar_icons_c})
  target_link_libraries(sw_toolbar PUBLIC PkgConfig::GTKMM PkgConfig::WEBKIT sw_markup
    sw_dataengine sw_module_ids sw_com)
  target_compile_definitions(sw_toolbar PRIVATE
    STASHWELL_HOME_PAGE_URL="${STASHWELL_HOME_PAGE_URL}"
    STASHWELL_SUPPORT_MAIL_ADDRESS="${STASHWELL_SUPPORT_MAIL_ADDRESS}")
endif()
