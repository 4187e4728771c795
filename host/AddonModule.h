#pragma once
// One add-on module (a shared library) loaded with dlopen and reached through its exported entry
// points. The attach check (DllMain) runs first; a module that refuses is unloaded at once.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/ModuleEntry.h"
#include "platform/com/Unknown.h"

namespace stashwell::host {

class AddonModule {
 public:
  // Loads the module at `path`; null with *error explaining why when the file cannot be loaded,
  // lacks DllGetClassObject or DllCanUnloadNow, or refuses this process.
  static std::unique_ptr<AddonModule> Load(const std::string& path, std::string* error);
  // Unloads the module (DllMain detach, then dlclose) when DllCanUnloadNow allows it; otherwise it
  // stays loaded, because objects of it are still alive.
  ~AddonModule();
  AddonModule(const AddonModule&) = delete;
  AddonModule& operator=(const AddonModule&) = delete;

  // A new object of class `clsid`, answered as `iid`, through the module's class factory.
  HRESULT CreateInstance(REFCLSID clsid, REFIID iid, void** out) const;
  // DllRegisterServer / DllUnregisterServer; E_NOTIMPL when the module does not export them.
  HRESULT Register() const;
  HRESULT Unregister() const;
  // The themed icon name of an icon resource of the module (DllGetIconName), empty when the module
  // has none.
  std::string IconName(int resourceId) const;
  // True when DllCanUnloadNow answers S_OK.
  bool CanUnload() const;
  const std::string& path() const { return path_; }

 private:
  AddonModule(std::string path, void* handle);
  // Unloads a module that never attached: no detach call, no unload check.
  void Discard();

  std::string path_;
  void* handle_ = nullptr;
  DllMainFunction main_ = nullptr;
  DllCanUnloadNowFunction canUnloadNow_ = nullptr;
  DllGetClassObjectFunction getClassObject_ = nullptr;
  DllRegisterServerFunction register_ = nullptr;
  DllUnregisterServerFunction unregister_ = nullptr;
  DllGetIconNameFunction iconName_ = nullptr;
};

// The modules of this process, each loaded once; a module that failed to load is not tried again
// (so its problem is reported once).
class ModuleCache {
 public:
  // The loaded module at `path`, or null with *error set.
  AddonModule* Get(const std::string& path, std::string* error);
  // Unloads every module that allows it, in the reverse order of loading.
  void UnloadAll();
  ~ModuleCache() { UnloadAll(); }

 private:
  std::map<std::string, std::unique_ptr<AddonModule>> loaded_;
  std::map<std::string, std::string> failed_;
  std::vector<std::string> order_;
};

}  // namespace stashwell::host
