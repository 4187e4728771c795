// Loads an add-on module as a host does: dlopen, then the attach check. Exit status 0 attached,
// 3 refused, 2 not loadable.

#include <dlfcn.h>

#include <cstdio>

#include "platform/com/ModuleEntry.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto main = reinterpret_cast<stashwell::DllMainFunction>(dlsym(handle, stashwell::kDllMain));
  if (main == nullptr) return 2;
  bool attached = main(handle, stashwell::DLL_PROCESS_ATTACH, nullptr) != 0;
  if (!attached) {
    dlclose(handle);
    return 3;
  }
  main(handle, stashwell::DLL_PROCESS_DETACH, nullptr);
  dlclose(handle);
  return 0;
}
