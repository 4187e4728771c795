# Test modules the host loads: a plain one, one whose attach check refuses, one without the entry
# points, and (with the GUI) one with a toolbar band, an explorer bar and a helper object.
function(stashwell_host_test_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  target_compile_definitions(${name} PRIVATE ${M_DEFINES})
endfunction()

stashwell_host_test_module(host_test_plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestPlainModule.cpp LIBS sw_com)
stashwell_host_test_module(host_test_refusing SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestPlainModule.cpp
  LIBS sw_com DEFINES TEST_MODULE_REFUSES)
stashwell_host_test_module(host_test_noentry SOURCES ${CMAKE_CURRENT_LIST_DIR}/NoEntryModule.cpp)

# Address rules, the page-side module folder, the add-on catalog and module loading: no display
# needed, also run under the sanitizers.
stashwell_add_test(NAME host_core_test LABEL host
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AddressTextTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ExtensionFolderTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AddonLoadingTest.cpp
  LIBS sw_host_core)
if(TARGET host_core_test)
  add_dependencies(host_core_test host_test_plain host_test_refusing host_test_noentry)
  target_compile_definitions(host_core_test PRIVATE
    TEST_PLAIN_MODULE="$<TARGET_FILE:host_test_plain>"
    TEST_REFUSING_MODULE="$<TARGET_FILE:host_test_refusing>"
    TEST_NOENTRY_MODULE="$<TARGET_FILE:host_test_noentry>")
endif()

if(STASHWELL_WITH_GUI)
  stashwell_host_test_module(host_test_band SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestBandModule.cpp
    LIBS sw_com sw_registry PkgConfig::GTKMM)
  stashwell_host_test_module(host_test_page SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestPageModule.cpp
    LIBS PkgConfig::WEBEXT)
  stashwell_for_web_process(host_test_page)
  stashwell_page_side(host_test_page)
  pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
  stashwell_add_test(NAME host_test LABEL host GUI
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostTest.cpp
    LIBS sw_test_browser PkgConfig::SOUP)
  add_dependencies(host_test host_test_band host_test_page host_test_plain host_test_refusing host_test_noentry stashwell)
  target_compile_definitions(host_test PRIVATE
    TEST_BAND_MODULE="$<TARGET_FILE:host_test_band>"
    TEST_PAGE_MODULE="$<TARGET_FILE:host_test_page>"
    TEST_REFUSING_MODULE="$<TARGET_FILE:host_test_refusing>"
    TEST_NOENTRY_MODULE="$<TARGET_FILE:host_test_noentry>"
    STASHWELL_EXECUTABLE="$<TARGET_FILE:stashwell>")
endif()
