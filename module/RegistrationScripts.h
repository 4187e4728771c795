#pragma once
// The registry scripts of the module and of its three classes, by resource number: 101 (module),
// 102 (toolbar band), 133 (side band), 142 (helper object); and the page-side module entry.
// %MODULE% is the module's full path, %APPID% the application identifier, %PAGEMODULE% the full
// path of the page-side module.

#include "module/RegistryScript.h"

namespace stashwell {

const RegistryScript& ModuleScript();         // 101
const RegistryScript& SearchBandScript();     // 102
const RegistryScript& StashwellBandScript();  // 133
const RegistryScript& ManagerScript();        // 142
// HKLM Software\Stashwell\WebProcessExtensions, value "Stashwell" = %PAGEMODULE%: the host loads
// every module listed there into its web processes.
const RegistryScript& PageModuleScript();

// Where the toolbar shown-state value lives (HKLM); its name is the toolbar band's class identifier.
constexpr const char* kToolbarStateKey = "Software\\Microsoft\\Internet Explorer\\Toolbar";
constexpr const char* kPageModulesKey = "Software\\Stashwell\\WebProcessExtensions";
constexpr const char* kPageModuleValue = "Stashwell";

}  // namespace stashwell
