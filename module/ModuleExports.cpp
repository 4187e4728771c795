// The exported entry points of stashwell.so. Everything else in the module is hidden.

#include "module/StashwellModule.h"
#include "platform/com/ModuleEntry.h"

#define STASHWELL_EXPORT extern "C" __attribute__((visibility("default")))

using namespace stashwell;

// The first attach builds the module object, which fixes the refusal for the life of the process;
// the other notices are accepted without work.
STASHWELL_EXPORT BOOL DllMain(void* /*module*/, DWORD reason, void* /*reserved*/) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  return CStashwellModule::Instance().MayAttach() ? TRUE : FALSE;
}

STASHWELL_EXPORT HRESULT DllCanUnloadNow() { return CStashwellModule::Instance().CanUnloadNow(); }

STASHWELL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return CStashwellModule::Instance().GetClassObject(clsid, iid, out);
}

// The registered path is that of the file this code was loaded from, so moving the module calls
// for a new registration.
STASHWELL_EXPORT HRESULT DllRegisterServer() {
  return CStashwellModule::Instance().RegisterServer(ThisModulePath());
}

STASHWELL_EXPORT HRESULT DllUnregisterServer() {
  return CStashwellModule::Instance().UnregisterServer(ThisModulePath());
}

// The pointer is to a string literal, so the caller must not free it; an unknown number gives
// null.
STASHWELL_EXPORT const char* DllGetIconName(int resourceId) { return IconNameOfResource(resourceId); }
