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
  add_library(sw_toolbar STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SearchBand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SearchBar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinkPrompt.cpp)
  target_link_libraries(sw_toolbar PUBLIC PkgConfig::GTKMM PkgConfig::WEBKIT sw_markup
    sw_dataengine sw_module_ids sw_com sw_module)
  target_compile_definitions(sw_toolbar PRIVATE
    STASHWELL_HOME_PAGE_URL="${STASHWELL_HOME_PAGE_URL}"
    STASHWELL_SUPPORT_MAIL_ADDRESS="${STASHWELL_SUPPORT_MAIL_ADDRESS}")
endif()
