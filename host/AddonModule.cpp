/*
 * Loads a shared library, checks its entry points, lets it attach, and hands out objects through
 * its class factory. The cache owns the loaded modules and remembers failures by path. Unloading
 * happens in the AddonModule destructor, which asks the module first, so erasing a cache entry is
 * what triggers it.
 */
#include "host/AddonModule.h"

#include <dlfcn.h>

#include <iostream>

#include "platform/com/ClassFactory.h"

namespace stashwell::host {
namespace {

template <class Function>
Function Symbol(void* handle, const char* name) {
  return reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace

AddonModule::AddonModule(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {
  // Entry points that are not exported become null here; Load insists on two of them, and the rest
  // are tested where they are used.
  main_ = Symbol<DllMainFunction>(handle_, kDllMain);
  canUnloadNow_ = Symbol<DllCanUnloadNowFunction>(handle_, kDllCanUnloadNow);
  getClassObject_ = Symbol<DllGetClassObjectFunction>(handle_, kDllGetClassObject);
  register_ = Symbol<DllRegisterServerFunction>(handle_, kDllRegisterServer);
  unregister_ = Symbol<DllUnregisterServerFunction>(handle_, kDllUnregisterServer);
  iconName_ = Symbol<DllGetIconNameFunction>(handle_, kDllGetIconName);
}

std::unique_ptr<AddonModule> AddonModule::Load(const std::string& path, std::string* error) {
  // A bare name would make dlopen search the library path; the registry must name the file itself.
  if (path.empty() || path[0] != '/') {
    *error = "module path \"" + path + "\" is not an absolute path";
    return nullptr;
  }
  // RTLD_NOW makes an unresolved symbol fail here instead of in a later call, and RTLD_LOCAL keeps
  // one module's symbols from satisfying another's.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and kept.
    const char* why = dlerror();
    *error = "cannot load module \"" + path + "\": " + (why != nullptr ? why : "unknown error");
    return nullptr;
  }
  // From here on every failure must go through Discard, or the destructor would send a detach to a
  // module that never attached.
  std::unique_ptr<AddonModule> module(new AddonModule(path, handle));
  if (module->getClassObject_ == nullptr || module->canUnloadNow_ == nullptr) {
    *error = "module \"" + path +
             "\" is not an add-on module (it lacks DllGetClassObject or DllCanUnloadNow)";
    module->Discard();
    return nullptr;
  }
  if (module->main_ != nullptr && !module->main_(handle, DLL_PROCESS_ATTACH, nullptr)) {
    *error = "module \"" + path + "\" refused to load into this process";
    module->Discard();
    return nullptr;
  }
  return module;
}

void AddonModule::Discard() {
  dlclose(handle_);
  // The null handle tells the destructor that nothing is left to unload.
  handle_ = nullptr;
}

AddonModule::~AddonModule() {
  if (handle_ == nullptr) return;
  // Live objects still run code from the library, so closing it now would crash their next call.
  if (canUnloadNow_ != nullptr && canUnloadNow_() != S_OK) {
    std::cerr << "stashwell: module \"" << path_ << "\" still has live objects; it stays loaded\n";
    return;
  }
  // Detach comes before dlclose because the function itself lives in the library.
  if (main_ != nullptr) main_(handle_, DLL_PROCESS_DETACH, nullptr);
  dlclose(handle_);
}

HRESULT AddonModule::CreateInstance(REFCLSID clsid, REFIID iid, void** out) const {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject_(clsid, IClassFactory::kIid, factory.put_void());
  if (FAILED(hr)) return hr;
  // Covers a module that reports success without giving a factory.
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(nullptr, iid, out);
}

HRESULT AddonModule::Register() const { return register_ != nullptr ? register_() : E_NOTIMPL; }
HRESULT AddonModule::Unregister() const {
  return unregister_ != nullptr ? unregister_() : E_NOTIMPL;
}
std::string AddonModule::IconName(int resourceId) const {
  const char* name = iconName_ != nullptr ? iconName_(resourceId) : nullptr;
  // A null name becomes an empty string, since std::string must not be built from null.
  return name != nullptr ? name : "";
}

bool AddonModule::CanUnload() const { return canUnloadNow_() == S_OK; }

AddonModule* ModuleCache::Get(const std::string& path, std::string* error) {
  if (auto it = loaded_.find(path); it != loaded_.end()) return it->second.get();
  if (auto it = failed_.find(path); it != failed_.end()) {
    *error = it->second;
    return nullptr;
  }
  auto module = AddonModule::Load(path, error);
  if (!module) {
    failed_[path] = *error;
    return nullptr;
  }
  order_.push_back(path);
  // The cache keeps ownership; the pointer is good until UnloadAll.
  return (loaded_[path] = std::move(module)).get();
}

void ModuleCache::UnloadAll() {
  // Erasing one by one gives the reverse order, which the map, sorted by path, would not. Failed
  // paths stay remembered.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) loaded_.erase(*it);
  order_.clear();
}

}  // namespace stashwell::host
