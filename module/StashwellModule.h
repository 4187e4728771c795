#pragma once
// CStashwellModule: the module object. It decides whether the module may run in this process,
// keeps the object map (the order of registration and of class-factory lookup), hands out class
// factories and runs registration and unregistration.

#include <array>
#include <mutex>
#include <string>
#include <string_view>

#include "module/RegistryScript.h"
#include "platform/com/ClassFactory.h"

namespace stashwell {

struct ObjectMapEntry {
  const CLSID& clsid;
  CreatorFunction create;
  const RegistryScript& (*script)();
  const CATID* category;  // the implemented component category, or null
};

// True when the host executable at `path` is the shell, which the module never runs in: its
// lower-cased path contains "explorer.exe".
bool IsRefusedHostPath(std::string_view path);
// The full path of this process's executable (/proc/self/exe); empty when unreadable.
std::string CurrentExecutablePath();
// The full path of the file this code was loaded from (the module, or a test executable).
std::string ThisModulePath();
// Unregisters the module this code was loaded from: the toolbar's Uninstall.
HRESULT UninstallThisModule();
// The page-side module expected beside the module at `modulePath`.
std::string PageModulePath(const std::string& modulePath);
// The themed icon name standing for an icon resource of the module ("%MODULE%,171" in the
// registry), or null for an unknown resource.
const char* IconNameOfResource(int resourceId);

class CStashwellModule {
 public:
  static constexpr size_t kClassCount = 3;

  // The module object of this process, set up on first use (at load, through DllMain).
  static CStashwellModule& Instance();

  // The attach decision: false in the shell process.
  bool MayAttach() const { return !refused_; }
  const std::array<ObjectMapEntry, kClassCount>& ObjectMap() const;

  // E_POINTER for a null out, CLASS_E_CLASSNOTAVAILABLE for a class not in the map (or when the
  // module refused this process); else the class factory, created on first request, asked for iid.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);
  // S_OK when no object or lock of the module is alive, else S_FALSE.
  HRESULT CanUnloadNow() const;
  // Live objects plus server locks.
  long LockCount() const;

  HRESULT RegisterServer(const std::string& modulePath);
  HRESULT UnregisterServer(const std::string& modulePath);

 private:
  CStashwellModule();

  bool refused_ = false;
  std::mutex mutex_;
  std::array<ComPtr<IClassFactory>, kClassCount> factories_;
};

}  // namespace stashwell
