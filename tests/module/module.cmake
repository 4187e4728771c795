# The add-on module: registration into real hives, class objects, the attach check, the bands.

# Loads a module the way a host does and reports the attach decision in its exit status.
add_executable(module_loader ${CMAKE_CURRENT_LIST_DIR}/ModuleLoader.cpp)
stashwell_watch_leaks_after_startup(module_loader)
target_link_libraries(module_loader PRIVATE sw_com ${CMAKE_DL_LIBS})

stashwell_add_test(NAME module_test LABEL module
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModuleTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ModuleFixture.cpp
  LIBS sw_module sw_registry ${CMAKE_DL_LIBS})
target_compile_definitions(module_test PRIVATE
  STASHWELL_MODULE_PATH="$<TARGET_FILE:stashwell_module>"
  STASHWELL_LOADER_PATH="$<TARGET_FILE:module_loader>")
add_dependencies(module_test stashwell_module module_loader)
if(STASHWELL_WITH_GUI)
  target_compile_definitions(module_test PRIVATE STASHWELL_WITH_GUI=1)
endif()

stashwell_add_test(NAME module_band_test LABEL module GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BandTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ModuleFixture.cpp
  LIBS sw_module sw_registry PkgConfig::GTKMM ${CMAKE_DL_LIBS})
if(TARGET module_band_test)
  target_compile_definitions(module_band_test PRIVATE
    STASHWELL_MODULE_PATH="$<TARGET_FILE:stashwell_module>")
  add_dependencies(module_band_test stashwell_module)
endif()
