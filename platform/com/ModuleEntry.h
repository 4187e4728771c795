#pragma once
// The exported entry points of an add-on module (a shared library), looked up with dlsym.
//
// Loading, in order: dlopen(path, RTLD_NOW | RTLD_LOCAL); DllMain(handle, DLL_PROCESS_ATTACH,
// nullptr), and dlclose when it answers FALSE (the module refuses this process); then
// DllGetClassObject for each class wanted. Before dlclose: DllMain(handle, DLL_PROCESS_DETACH, ...)
// once DllCanUnloadNow answers S_OK.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/Types.h"

namespace stashwell {

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

extern "C" {
using DllMainFunction = BOOL (*)(void* module, DWORD reason, void* reserved);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();
// Optional: the themed icon name for an icon resource number of the module (the N of a registry
// value "path,N"), or null. Lets a host show a module's button icons.
using DllGetIconNameFunction = const char* (*)(int resourceId);
}

constexpr const char* kDllMain = "DllMain";
constexpr const char* kDllCanUnloadNow = "DllCanUnloadNow";
constexpr const char* kDllGetClassObject = "DllGetClassObject";
constexpr const char* kDllRegisterServer = "DllRegisterServer";
constexpr const char* kDllUnregisterServer = "DllUnregisterServer";
constexpr const char* kDllGetIconName = "DllGetIconName";

}  // namespace stashwell
