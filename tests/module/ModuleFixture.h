#pragma once
// The real stashwell.so, loaded once per test process with its entry points.

#include <string>

#include "platform/com/ModuleEntry.h"
#include "platform/com/Unknown.h"

namespace stashwell::test {

struct LoadedModule {
  std::string path;  // resolved full path
  void* handle = nullptr;
  DllMainFunction main = nullptr;
  DllCanUnloadNowFunction canUnloadNow = nullptr;
  DllGetClassObjectFunction getClassObject = nullptr;
  DllRegisterServerFunction registerServer = nullptr;
  DllUnregisterServerFunction unregisterServer = nullptr;
  DllGetIconNameFunction iconName = nullptr;
};

// Loads the module (first call) and runs its attach check; fails the test when that goes wrong.
const LoadedModule& Module();

// A new object of `clsid` from the module's class factory, answered as T.
template <class T>
ComPtr<T> CreateFromModule(REFCLSID clsid);

}  // namespace stashwell::test

#include "platform/com/ClassFactory.h"

namespace stashwell::test {
template <class T>
ComPtr<T> CreateFromModule(REFCLSID clsid) {
  ComPtr<IClassFactory> factory;
  if (FAILED(Module().getClassObject(clsid, IClassFactory::kIid, factory.put_void()))) return nullptr;
  ComPtr<T> object;
  factory->CreateInstance(nullptr, T::kIid, object.put_void());
  return object;
}
}  // namespace stashwell::test
