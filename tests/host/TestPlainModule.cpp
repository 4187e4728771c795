// Tiny add-on modules without a display: built once as a module that loads ("plain") and once with
// TEST_MODULE_REFUSES as one whose attach check refuses every process. Each logs its entry points
// to the file named by STASHWELL_TEST_LOG.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/com/ModuleEntry.h"
#include "platform/com/OleInterfaces.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace stashwell;

constexpr CLSID kPlainObject = GuidLiteral("{6A1C0D22-51B4-4E3F-9E0D-2B7C31A1F021}");

void Log(const char* line) {
  const char* path = std::getenv("STASHWELL_TEST_LOG");
  if (path == nullptr) return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line);
    std::fclose(file);
  }
}

class PlainObject final : public ComObject<IObjectWithSite> {
 public:
  HRESULT SetSite(IUnknown*) override { return S_OK; }
  HRESULT GetSite(REFIID, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_FAIL;
  }
};

}  // namespace

EXPORT BOOL DllMain(void*, DWORD reason, void*) {
  Log(reason == DLL_PROCESS_ATTACH ? "Plain.Attach" : "Plain.Detach");
#ifdef TEST_MODULE_REFUSES
  return reason == DLL_PROCESS_ATTACH ? 0 : 1;
#else
  return 1;
#endif
}

EXPORT HRESULT DllCanUnloadNow() { return ModuleLocks::Count() == 0 ? S_OK : S_FALSE; }

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid != kPlainObject) return CLASS_E_CLASSNOTAVAILABLE;
  return MakeComObject<ClassFactory>(&CreateComInstance<PlainObject>)->QueryInterface(iid, out);
}
