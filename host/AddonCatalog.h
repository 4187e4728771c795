#pragma once
// What the registry says about add-ons, read the way the browser reads it: helper objects, bands by
// their component categories, toolbar buttons, registered toolbars and page-side modules.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/registry/RegistryKey.h"

namespace stashwell::host {

// Where the browser looks, below the local-machine root and the classes root.
constexpr const char* kHelperObjectsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
constexpr const char* kExtensionsKey = "Software\\Microsoft\\Internet Explorer\\Extensions";
constexpr const char* kToolbarKey = "Software\\Microsoft\\Internet Explorer\\Toolbar";
constexpr const char* kPageModulesKey = "Software\\Stashwell\\WebProcessExtensions";
// Below the current-user root: which toolbar bands the user last had shown (DWORD 1 or 0).
constexpr const char* kShownToolbarsKey =
    "Software\\Microsoft\\Internet Explorer\\Toolbar\\WebBrowser";

enum class BandKind {
  ExplorerBar,  // vertical, at the left of the page (CATID_InfoBand)
  ToolbarBand,  // horizontal, above the page (CATID_CommBand or a registered toolbar)
};

struct BandClass {
  CLSID clsid;
  BandKind kind = BandKind::ToolbarBand;
  std::string name;                // for the View menu
  bool registeredToolbar = false;  // has a value under kToolbarKey
};

struct ExtensionButton {
  GUID id;
  CLSID band;
  std::string text;
  std::string icon;  // the registry's text, "path,resource" or a file or an icon name
  bool visible = true;
};

struct AddonCatalog {
  std::vector<CLSID> helperObjects;
  std::vector<BandClass> bands;
  std::vector<ExtensionButton> buttons;
  std::vector<std::string> pageModules;
  std::map<CLSID, std::string, GuidLess> modulePaths;  // InprocServer32 of every class above
  std::vector<std::string> problems;                   // entries that were skipped, and why

  const BandClass* FindBand(const CLSID& clsid) const;
  // The module file of a class, or nullopt when the class names none.
  std::optional<std::string> ModulePath(const CLSID& clsid) const;
};

// Reads the catalog; either root may be null (nothing registered there). Malformed entries are
// skipped and explained in `problems`; nothing is changed.
AddonCatalog ReadAddonCatalog(const registry::RegistryKey* classesRoot,
                              const registry::RegistryKey* localMachine);

}  // namespace stashwell::host
