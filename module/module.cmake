# The add-on module stashwell.so: entry points, module object, registration, type library.

# Identifiers left to this implementation, fixed once. Changing one makes a new, different add-on
# as far as an existing registry is concerned.
set(STASHWELL_CLSID_MANAGER "{93A5A5CB-0849-490A-AD8D-723D455E283E}" CACHE STRING "Helper object class")
set(STASHWELL_CLSID_SIDE_BAND "{D084D4E1-867C-4975-87F5-F055B0E1DF23}" CACHE STRING "Side panel band class")
set(STASHWELL_CLSID_TOOLBAR_BAND "{6014BD73-4DE0-42AD-AFA0-F6A0B01DEB4F}" CACHE STRING "Toolbar band class")
set(STASHWELL_IID_MANAGER "{F3EEEBAD-090B-4702-B9CF-EC385EF42D92}" CACHE STRING "IStashwellManager")
set(STASHWELL_IID_SIDE_BAND "{1AB2C644-59D4-4271-9618-2C501A1769FF}" CACHE STRING "IStashwellBand")
set(STASHWELL_IID_TOOLBAR_BAND "{AD80A869-9992-4ACF-BF4B-ABFA158FD16C}" CACHE STRING "ISearchBand")
set(STASHWELL_LIBID "{130AB2C4-1F0C-4EFA-B427-9D818CF928EB}" CACHE STRING "Type library")
set(STASHWELL_APPID "{743BC411-A5DE-4EB4-9044-60D3AA799EF2}" CACHE STRING "Application identifier")
set(STASHWELL_BUTTON_TOOLBAR_BAND "{36526F00-0AB3-4D72-8C30-4181B7E48198}" CACHE STRING "Toolbar band button")
set(STASHWELL_BUTTON_SIDE_BAND "{4D603BA1-9F27-40F5-9A4B-C6E051EF1646}" CACHE STRING "Side band button")

configure_file(${CMAKE_CURRENT_LIST_DIR}/StashwellIds.h.in
               ${CMAKE_BINARY_DIR}/generated/module/StashwellIds.h @ONLY)

# The identifiers and the add-on's own interfaces, for every component that names them.
add_library(sw_module_ids INTERFACE)
target_include_directories(sw_module_ids INTERFACE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(sw_module_ids INTERFACE sw_com)

# Everything of the module but its exported entry points, so tests can reach the parts.
add_library(sw_module STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RegistryScript.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegistrationScripts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TypeLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StashwellModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrowserProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostedManager.cpp)
target_link_libraries(sw_module PUBLIC sw_module_ids sw_com sw_registry sw_browser_manager
  sw_notification PkgConfig::PUGIXML ${CMAKE_DL_LIBS})
if(STASHWELL_WITH_GUI)
  target_compile_definitions(sw_module PRIVATE STASHWELL_WITH_GUI=1)
  target_link_libraries(sw_module PUBLIC PkgConfig::GTKMM sw_markup sw_toolbar sw_panel_dialog)
endif()

# stashwell.so: only the entry points are visible; the static libraries inside stay private to it,
# so its objects count on its own lock count and never bind to a host's copies.
add_library(stashwell_module SHARED ${CMAKE_CURRENT_LIST_DIR}/ModuleExports.cpp)
set_target_properties(stashwell_module PROPERTIES
  OUTPUT_NAME stashwell PREFIX "" SUFFIX ".so"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(stashwell_module PRIVATE sw_module)
target_link_options(stashwell_module PRIVATE -Wl,--exclude-libs,ALL)
# Never unmapped, even when a host dlcloses it: the web engine it links starts threads when it is
# loaded, and WebKit keeps our URI scheme handler for the web context's life.
target_link_options(stashwell_module PRIVATE -Wl,-z,nodelete)
if(STASHWELL_WITH_GUI)
  # Registration names the page-side module beside this one; build them together.
  add_dependencies(stashwell_module stashwell_page)
endif()
if(NOT STASHWELL_SANITIZE)
  # Under the sanitizers the runtime comes from the executable, so only check without them.
  target_link_options(stashwell_module PRIVATE -Wl,--no-undefined)
endif()

# Button icons: the host looks for icons/<resource>.svg beside the module ("%MODULE%,171").
foreach(icon "171:actions/document-edit-symbolic" "103:places/folder-symbolic")
  string(REPLACE ":" ";" parts ${icon})
  list(GET parts 0 resource)
  list(GET parts 1 name)
  set(source /usr/share/icons/Adwaita/scalable/${name}.svg)
  if(EXISTS ${source})
    configure_file(${source} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/icons/${resource}.svg COPYONLY)
  endif()
endforeach()
