/*
 * Decides whether the module may serve this process, gives out its class factories and writes or
 * removes its registration. The object map drives all of this: GetClassObject searches it, and
 * registration and unregistration walk it in the same order, each entry bringing its script and
 * category. One CStashwellModule lives per process; it settles the refusal in its constructor and
 * creates each factory when it is first asked for. Registration stops at the first failed step and
 * undoes nothing.
 */
#include "module/StashwellModule.h"

#include <dlfcn.h>
#include <glib.h>
#include <locale.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "module/BrowserProcess.h"
#include "module/HostedManager.h"
#ifdef STASHWELL_WITH_GUI
#include "panel/StashwellBand.h"
#include "toolbar/SearchBand.h"
#endif
#include "module/RegistrationScripts.h"
#include "module/StashwellIds.h"
#include "module/TypeLibrary.h"
#include "platform/com/ComponentCategories.h"

namespace stashwell {
namespace {

using registry::RegistryKey;
using registry::Root;

#ifdef STASHWELL_WITH_GUI
// Hands the toolbar the uninstall function as a callback, so the toolbar code needs no knowledge
// of the module object.
HRESULT CreateToolbarBand(IUnknown* outer, REFIID iid, void** out) {
  return CreateSearchBandObject(outer, iid, out, &UninstallThisModule);
}
constexpr CreatorFunction kCreateSearchBand = &CreateToolbarBand;
constexpr CreatorFunction kCreateStashwellBand = &CreateStashwellBandObject;
#else
// The bands are widgets: a build without the widget toolkit registers them but cannot make them.
HRESULT BandNeedsToolkit(IUnknown*, REFIID, void** out) {
  // COM callers expect a null result pointer whenever creation fails.
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}
constexpr CreatorFunction kCreateSearchBand = &BandNeedsToolkit;
constexpr CreatorFunction kCreateStashwellBand = &BandNeedsToolkit;
#endif

// An entry's position is also its index in factories_. The helper object has no component
// category, hence the null.
const std::array<ObjectMapEntry, CStashwellModule::kClassCount> kObjectMap{{
    {CLSID_StashwellManager, &CreateComInstance<CHostedManager>, &ManagerScript, nullptr},
    {CLSID_StashwellBand, kCreateStashwellBand, &StashwellBandScript, &CATID_InfoBand},
    {CLSID_SearchBand, kCreateSearchBand, &SearchBandScript, &CATID_CommBand},
}};

// Registration runs in the C locale, whatever the caller's thread uses, and restores it after.
class ClassicLocaleScope {
 public:
  ClassicLocaleScope() : classic_(newlocale(LC_ALL_MASK, "C", nullptr)) {
    // uselocale changes the calling thread alone, so other threads of the host keep their locale.
    // If newlocale failed, the scope changes nothing.
    if (classic_ != nullptr) saved_ = uselocale(classic_);
  }
  ~ClassicLocaleScope() {
    if (classic_ == nullptr) return;
    // The old locale must be back in use before the classic one is freed, since a locale in use
    // must not be freed.
    uselocale(saved_);
    freelocale(classic_);
  }
  ClassicLocaleScope(const ClassicLocaleScope&) = delete;
  ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

 private:
  locale_t classic_;
  locale_t saved_ = nullptr;
};

std::string CategoriesPath(const CLSID& clsid, const char* kind) {
  return "CLSID\\" + GuidToString(clsid) + "\\" + kind;
}

HRESULT RegisterCategory(const CLSID& clsid, const CATID& category) {
  auto status =
      registry::CreateKey(Root::ClassesRoot, CategoriesPath(clsid, "Implemented Categories") +
                                                 "\\" + GuidToString(category));
  return status == registry::Status::Ok ? S_OK : SELFREG_E_CLASS;
}

// Removes the category and the class's category keys that are left empty.
HRESULT UnregisterCategory(const CLSID& clsid, const CATID& category) {
  auto status = registry::UpdateHive(Root::ClassesRoot, [&](RegistryKey& hive) {
    RegistryKey* classKey = hive.Find("CLSID\\" + GuidToString(clsid));
    // A class that is already gone needs no change and still counts as success.
    if (classKey == nullptr) return false;
    if (RegistryKey* implemented = classKey->FindChild("Implemented Categories")) {
      implemented->RemoveChild(GuidToString(category));
    }
    for (const char* kind : {"Implemented Categories", "Required Categories"}) {
      RegistryKey* key = classKey->FindChild(kind);
      // Either key stays while it lists another category or holds a value.
      if (key != nullptr && key->subkeys().empty() && key->values().empty())
        classKey->RemoveChild(kind);
    }
    return true;
  });
  return status == registry::Status::Ok ? S_OK : SELFREG_E_CLASS;
}

// The names stand here without percent signs, as ApplyReplacements strips those before its lookup.
Replacements ScriptReplacements(const std::string& modulePath) {
  return {{"MODULE", modulePath},
          {"APPID", GuidToString(APPID_Stashwell)},
          {"PAGEMODULE", PageModulePath(modulePath)}};
}

void SetToolbarShownState(bool registering) {
  std::string name = GuidToString(CLSID_SearchBand);
  // Written and deleted without checking the result: the browser's memory of shown toolbars is
  // only a convenience.
  if (registering) {
    registry::SetValue(Root::LocalMachine, kToolbarStateKey, name,
                       registry::RegistryValue::Binary(""));
  } else {
    registry::DeleteValue(Root::LocalMachine, kToolbarStateKey, name);
  }
}

}  // namespace

bool IsRefusedHostPath(std::string_view path) {
  std::string lower(path);
  // ASCII lowering does not depend on the locale, which matters because this runs while the module
  // is being loaded.
  for (char& c : lower) c = g_ascii_tolower(c);
  // The match may fall anywhere in the path, directories included. "/opt/Explorer.EXE" is refused;
  // "iexplore.exe" is not, as it has no "r" before the dot.
  return lower.find("explorer.exe") != std::string::npos;
}

std::string CurrentExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink adds no terminating zero, so the string is built from the returned length; a failure
  // returns -1 and gives an empty path, which is not refused.
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string ThisModulePath() {
  Dl_info info{};
  // Looking up the address of a function in this very file yields the binary that contains it,
  // whichever process loaded it.
  if (dladdr(reinterpret_cast<void*>(&ThisModulePath), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  // Makes the path absolute and free of symbolic links, as it ends up in the registry. If that
  // fails, the loader's own name is used, and free accepts the null.
  char* resolved = realpath(info.dli_fname, nullptr);
  std::string path = resolved != nullptr ? resolved : info.dli_fname;
  free(resolved);
  return path;
}

HRESULT UninstallThisModule() {
  return CStashwellModule::Instance().UnregisterServer(ThisModulePath());
}

std::string PageModulePath(const std::string& modulePath) {
  // For "/opt/s/stashwell.so" the directory is "/opt/s", and the page-side file name is appended
  // to it. The string from GLib is freed on leaving the function.
  g_autofree gchar* dir = g_path_get_dirname(modulePath.c_str());
  return std::string(dir) + "/" + kPageModuleFileName;
}

const char* IconNameOfResource(int resourceId) {
  // These numbers must match the icon numbers in the band scripts.
  switch (resourceId) {
    case 171:
      return "document-edit-symbolic";  // the toolbar band's button
    case 103:
      return "folder-symbolic";  // the side panel's button
  }
  return nullptr;
}

CStashwellModule& CStashwellModule::Instance() {
  // The language guarantees a single construction even when several threads arrive at once.
  static CStashwellModule module;
  return module;
}

CStashwellModule::CStashwellModule() : refused_(IsRefusedHostPath(CurrentExecutablePath())) {}

const std::array<ObjectMapEntry, CStashwellModule::kClassCount>& CStashwellModule::ObjectMap()
    const {
  return kObjectMap;
}

HRESULT CStashwellModule::GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (refused_) return CLASS_E_CLASSNOTAVAILABLE;
  for (size_t i = 0; i < kObjectMap.size(); ++i) {
    if (kObjectMap[i].clsid != clsid) continue;
    // A host asking for our classes is a browser process: it needs panel notification before any
    // of our objects reads the collection.
    PrepareBrowserProcess();
    // Guards the creation of the factory, so that two threads asking at once share a single one.
    // The process preparation above runs outside the lock, on each request for a known class.
    std::lock_guard lock(mutex_);
    if (!factories_[i]) factories_[i] = MakeComObject<ClassFactory>(kObjectMap[i].create);
    return factories_[i]->QueryInterface(iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The answer is a snapshot: an object created right after it is not taken into account.
HRESULT CStashwellModule::CanUnloadNow() const { return LockCount() == 0 ? S_OK : S_FALSE; }

long CStashwellModule::LockCount() const { return ModuleLocks::Count(); }

HRESULT CStashwellModule::RegisterServer(const std::string& modulePath) {
  SetToolbarShownState(true);
  ClassicLocaleScope locale;
  Replacements replacements = ScriptReplacements(modulePath);
  // The module script goes first because the band classes written later refer to its application
  // key.
  HRESULT hr = RegisterScript(ModuleScript(), replacements);
  if (SUCCEEDED(hr)) {
    std::string page = PageModulePath(modulePath);
    if (!g_file_test(page.c_str(), G_FILE_TEST_IS_REGULAR)) {
      g_printerr(
          "stashwell: the page-side module %s does not exist yet; it is registered anyway, "
          "and pages get no markup tools until it is there\n",
          page.c_str());
    }
    hr = RegisterScript(PageModuleScript(), replacements);
  }
  // A failure from the scripts above also lands here, and the loop then ends before its first
  // entry.
  for (const ObjectMapEntry& entry : kObjectMap) {
    if (FAILED(hr)) break;
    // The script must come before the category: it replaces the class key, so a category key
    // written earlier would be deleted with it.
    hr = RegisterScript(entry.script(), replacements);
    if (SUCCEEDED(hr) && entry.category != nullptr)
      hr = RegisterCategory(entry.clsid, *entry.category);
  }
  if (SUCCEEDED(hr)) {
    // The type library is loaded from the module itself and registered last; if it cannot be
    // loaded, everything written before remains.
    auto library = LoadTypeLibrary(modulePath);
    hr = library ? RegisterTypeLibrary(*library, modulePath) : SELFREG_E_TYPELIB;
  }
  return hr;
}

HRESULT CStashwellModule::UnregisterServer(const std::string& modulePath) {
  SetToolbarShownState(false);
  ClassicLocaleScope locale;
  Replacements replacements = ScriptReplacements(modulePath);
  HRESULT hr = S_OK;
  // The classes go first and the module script last, so the application key outlives the classes
  // that refer to it.
  for (const ObjectMapEntry& entry : kObjectMap) {
    if (entry.category != nullptr) hr = UnregisterCategory(entry.clsid, *entry.category);
    // For an entry without a category, hr still holds the success of the step before, as a failure
    // has already returned. With one, the category goes first, while its class key still exists.
    if (SUCCEEDED(hr)) hr = UnregisterScript(entry.script(), replacements);
    if (FAILED(hr)) return hr;
  }
  auto library = LoadTypeLibrary(modulePath);
  // When the library cannot be loaded, the two scripts below are not run.
  hr = library ? UnregisterTypeLibrary(*library) : SELFREG_E_TYPELIB;
  if (SUCCEEDED(hr)) hr = UnregisterScript(PageModuleScript(), replacements);
  if (SUCCEEDED(hr)) hr = UnregisterScript(ModuleScript(), replacements);
  return hr;
}

}  // namespace stashwell
