// A module for the toolbar's test in the real browser: the module's entry points with the real
// helper object and the real toolbar band (the side band is not in it). It registers itself
// exactly as stashwell.so does, under its own path.

#include "browser/PanelNotification.h"
#include "browser/StashwellManager.h"
#include "module/StashwellIds.h"
#include "module/StashwellModule.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ModuleEntry.h"
#include "toolbar/SearchBand.h"

#define STASHWELL_EXPORT extern "C" __attribute__((visibility("default")))

using namespace stashwell;

STASHWELL_EXPORT BOOL DllMain(void*, DWORD, void*) { return TRUE; }

STASHWELL_EXPORT HRESULT DllCanUnloadNow() { return ModuleLocks::Count() == 0 ? S_OK : S_FALSE; }

STASHWELL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  static ComPtr<IClassFactory> band, manager;
  ComPtr<IClassFactory>* factory = nullptr;
  CreatorFunction create = nullptr;
  if (clsid == CLSID_SearchBand) {
    factory = &band;
    create = [](IUnknown* outer, REFIID bandIid, void** object) {
      return CreateSearchBandObject(outer, bandIid, object, &UninstallThisModule);
    };
  } else if (clsid == CLSID_StashwellManager) {
    factory = &manager;
    create = &CreateComInstance<CStashwellManager>;
  } else {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  std::string error;
  if (!IsPanelNotificationRunning()) StartPanelNotification(&error);
  if (!*factory) *factory = MakeComObject<ClassFactory>(create);
  return (*factory)->QueryInterface(iid, out);
}

STASHWELL_EXPORT HRESULT DllRegisterServer() {
  return CStashwellModule::Instance().RegisterServer(ThisModulePath());
}

STASHWELL_EXPORT HRESULT DllUnregisterServer() {
  return UninstallThisModule();
}
