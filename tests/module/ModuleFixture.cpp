/*
 * Loads the module under test into the test process, looks up its entry points by name and
 * attaches it. Module() does this on its first call and hands out the same result afterwards. The
 * library is not closed here, so the function pointers stay usable until the process ends.
 */
#include "tests/module/ModuleFixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace stashwell::test {
namespace {

template <class F>
F Symbol(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

LoadedModule LoadOnce() {
  LoadedModule m;
  char* resolved = realpath(STASHWELL_MODULE_PATH, nullptr);
  // When the path can't be resolved, the configured one is kept, so that the dlopen failure can
  // name it.
  m.path = resolved ? resolved : STASHWELL_MODULE_PATH;
  free(resolved);
  m.handle = dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) {
    ADD_FAILURE() << "cannot load " << m.path << ": " << dlerror();
    return m;
  }
  m.main = Symbol<DllMainFunction>(m.handle, kDllMain);
  m.canUnloadNow = Symbol<DllCanUnloadNowFunction>(m.handle, kDllCanUnloadNow);
  m.getClassObject = Symbol<DllGetClassObjectFunction>(m.handle, kDllGetClassObject);
  m.registerServer = Symbol<DllRegisterServerFunction>(m.handle, kDllRegisterServer);
  m.unregisterServer = Symbol<DllUnregisterServerFunction>(m.handle, kDllUnregisterServer);
  m.iconName = Symbol<DllGetIconNameFunction>(m.handle, kDllGetIconName);
  // The icon name function is left out of this check, so it may be null. The module is attached
  // only when the other five were found.
  if (!m.main || !m.canUnloadNow || !m.getClassObject || !m.registerServer || !m.unregisterServer) {
    ADD_FAILURE() << "an entry point is missing from " << m.path;
  } else if (!m.main(m.handle, DLL_PROCESS_ATTACH, nullptr)) {
    ADD_FAILURE() << "the module refused to attach to the test process";
  }
  return m;
}

}  // namespace

const LoadedModule& Module() {
  // A function-local static is initialised once, so the module gets a single process attach
  // however many tests ask for it.
  static const LoadedModule module = LoadOnce();
  return module;
}

}  // namespace stashwell::test
