/*
 * Builds an AddonCatalog in one pass over two registry trees: the classes root describes each
 * class, the machine root lists which add-ons the browser uses. One Reader fills a single catalog
 * through steps that build on each other: bands are collected first, toolbars are merged into
 * them, buttons are accepted only for bands already present, and names are chosen last. A helper
 * object, band or toolbar enters the catalog only once its module path is recorded, so the host
 * can look the path up by class later.
 */
#include "host/AddonCatalog.h"

#include <algorithm>

#include "platform/com/ComponentCategories.h"
#include "platform/com/WebBrowser.h"
#include "platform/registry/Registry.h"

namespace stashwell::host {
namespace {

using registry::RegistryKey;
using registry::RegistryValue;
using registry::ValueType;

// An expandable string comes back with its environment variables filled in and a plain one as
// stored. A null key, a missing value or another type, such as a number, gives nullopt, so callers
// can chain lookups without checking each step.
std::optional<std::string> Text(const RegistryKey* key, const char* name) {
  if (key == nullptr) return std::nullopt;
  const RegistryValue* value = key->GetValue(name);
  if (value == nullptr) return std::nullopt;
  if (value->type == ValueType::ExpandString)
    return registry::ExpandEnvironmentStrings(value->data);
  if (value->type != ValueType::String) return std::nullopt;
  return value->data;
}

const RegistryKey* ClassKey(const RegistryKey* classesRoot, const CLSID& clsid) {
  if (classesRoot == nullptr) return nullptr;
  return classesRoot->Find("CLSID\\" + GuidToString(clsid));
}

bool Implements(const RegistryKey* classKey, const CATID& category) {
  return classKey != nullptr &&
         classKey->Find("Implemented Categories\\" + GuidToString(category)) != nullptr;
}

class Reader {
 public:
  Reader(const RegistryKey* classes, const RegistryKey* machine)
      : classes_(classes), machine_(machine) {}

  // The order matters: ReadToolbars and ReadButtons search the bands found so far, and NameBands
  // needs both finished lists. The catalog is moved out at the end, so a Reader serves for one
  // call.
  AddonCatalog Read() {
    ReadHelperObjects();
    ReadBands();
    ReadToolbars();
    ReadButtons();
    ReadPageModules();
    NameBands();
    return std::move(catalog_);
  }

 private:
  const RegistryKey* Machine(const char* path) const {
    return machine_ != nullptr ? machine_->Find(path) : nullptr;
  }

  // Records the class's module; false (with a problem noted) when it has none.
  bool NoteModule(const CLSID& clsid, const std::string& what) {
    // A class may appear in several roles, for example as helper object and band; its path is
    // looked up only the first time. A class without a module is not remembered, so each role that
    // names it adds its own problem.
    if (catalog_.modulePaths.count(clsid) != 0) return true;
    auto path =
        Text(ClassKey(classes_, clsid) ? ClassKey(classes_, clsid)->FindChild("InprocServer32")
                                       : nullptr,
             "");
    if (!path || path->empty()) {
      catalog_.problems.push_back(what + " " + GuidToString(clsid) +
                                  " names no module (InprocServer32)");
      return false;
    }
    catalog_.modulePaths[clsid] = *path;
    return true;
  }

  void ReadHelperObjects() {
    const RegistryKey* key = Machine(kHelperObjectsKey);
    if (key == nullptr) return;
    for (const auto& child : key->subkeys()) {
      auto clsid = ParseGuid(child->name());
      if (!clsid) {
        catalog_.problems.push_back("helper object entry \"" + child->name() +
                                    "\" is not a class identifier");
        continue;
      }
      if (NoteModule(*clsid, "helper object")) catalog_.helperObjects.push_back(*clsid);
    }
  }

  void ReadBands() {
    const RegistryKey* clsidKey = classes_ != nullptr ? classes_->FindChild("CLSID") : nullptr;
    if (clsidKey == nullptr) return;
    for (const auto& child : clsidKey->subkeys()) {
      // A class in both categories becomes an explorer bar, because that test decides the kind
      // below.
      bool explorer = Implements(child.get(), CATID_InfoBand);
      bool comm = Implements(child.get(), CATID_CommBand);
      if (!explorer && !comm) continue;
      auto clsid = ParseGuid(child->name());
      if (!clsid) continue;
      if (!NoteModule(*clsid, "band")) continue;
      catalog_.bands.push_back({*clsid, explorer ? BandKind::ExplorerBar : BandKind::ToolbarBand,
                                Text(child.get(), "").value_or(""), false});
    }
  }

  void ReadToolbars() {
    const RegistryKey* key = Machine(kToolbarKey);
    if (key == nullptr) return;
    for (const auto& [name, value] : key->values()) {
      auto clsid = ParseGuid(name);
      if (!clsid) continue;
      // A toolbar already found by its category is only flagged, so that it isn't listed twice,
      // and it keeps its kind. The cast is allowed because the pointer leads into this Reader's
      // own, non-const vector.
      if (auto* band = const_cast<BandClass*>(catalog_.FindBand(*clsid))) {
        band->registeredToolbar = true;
        continue;
      }
      if (!NoteModule(*clsid, "toolbar")) continue;
      auto* classKey = ClassKey(classes_, *clsid);
      catalog_.bands.push_back(
          {*clsid, BandKind::ToolbarBand, Text(classKey, "").value_or(""), true});
    }
  }

  void ReadButtons() {
    const RegistryKey* key = Machine(kExtensionsKey);
    if (key == nullptr) return;
    for (const auto& child : key->subkeys()) {
      auto id = ParseGuid(child->name());
      auto kind = ParseGuid(Text(child.get(), "CLSID").value_or(""));
      auto band = ParseGuid(Text(child.get(), "BandCLSID").value_or(""));
      if (!id || !kind || *kind != CLSID_BandToolbarButton) {
        catalog_.problems.push_back("extension \"" + child->name() +
                                    "\" is not a band button; skipped");
        continue;
      }
      // A band that was dropped for lack of a module is missing from the list too, so its buttons
      // are refused here.
      if (!band || catalog_.FindBand(*band) == nullptr) {
        catalog_.problems.push_back("extension \"" + child->name() + "\" names no registered band");
        continue;
      }
      // A missing value, or one that is not text, counts as "Yes", so a button is hidden only by a
      // text other than that.
      std::string visible = Text(child.get(), "Default Visible").value_or("Yes");
      catalog_.buttons.push_back({*id, *band, Text(child.get(), "ButtonText").value_or(""),
                                  Text(child.get(), "Icon").value_or(""),
                                  registry::SameName(visible, "Yes")});
    }
  }

  void ReadPageModules() {
    const RegistryKey* key = Machine(kPageModulesKey);
    if (key == nullptr) return;
    for (const auto& [name, value] : key->values()) {
      // Expandable strings are refused here, unlike in Text. Whether the file exists is not
      // checked.
      if (value.type != ValueType::String || value.data.empty()) {
        catalog_.problems.push_back("page-side module entry \"" + name + "\" is not a file path");
        continue;
      }
      catalog_.pageModules.push_back(value.data);
    }
  }

  // Menu names: the band's button text when it has a button, else its class description.
  void NameBands() {
    for (auto& band : catalog_.bands) {
      // The first button with a text wins. A band described as "Notes" whose button says "Stash"
      // is named "Stash"; with neither text it shows its class identifier, so the name is not left
      // empty.
      auto button = std::find_if(
          catalog_.buttons.begin(), catalog_.buttons.end(),
          [&](const ExtensionButton& b) { return b.band == band.clsid && !b.text.empty(); });
      if (button != catalog_.buttons.end()) band.name = button->text;
      if (band.name.empty()) band.name = GuidToString(band.clsid);
    }
  }

  // Both trees are borrowed and must outlive the call to Read.
  const RegistryKey* classes_;
  const RegistryKey* machine_;
  AddonCatalog catalog_;
};

}  // namespace

// The pointer leads into the bands vector, so adding a band may invalidate it.
const BandClass* AddonCatalog::FindBand(const CLSID& clsid) const {
  auto it = std::find_if(bands.begin(), bands.end(),
                         [&](const BandClass& b) { return b.clsid == clsid; });
  return it != bands.end() ? &*it : nullptr;
}

std::optional<std::string> AddonCatalog::ModulePath(const CLSID& clsid) const {
  auto it = modulePaths.find(clsid);
  if (it == modulePaths.end()) return std::nullopt;
  return it->second;
}

// The result holds its own copies of all texts, so the caller may free both trees afterwards.
AddonCatalog ReadAddonCatalog(const registry::RegistryKey* classesRoot,
                              const registry::RegistryKey* localMachine) {
  return Reader(classesRoot, localMachine).Read();
}

}  // namespace stashwell::host
