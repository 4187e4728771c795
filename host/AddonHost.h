#pragma once
// The add-ons of one browser process: the catalog read from the registry at start, the loaded
// modules, object creation by class identifier, and the user's memory of shown toolbars.

#include <optional>
#include <set>
#include <string>

#include "host/AddonCatalog.h"
#include "host/AddonModule.h"

namespace stashwell::host {

class AddonHost {
 public:
  // Reads the registry; every skipped entry is reported on stderr.
  AddonHost();
  // Builds on a catalog read elsewhere (tests).
  explicit AddonHost(AddonCatalog catalog);

  const AddonCatalog& catalog() const { return catalog_; }
  // A new object of a registered class, answered as iid. Failures are reported on stderr once per
  // class and answered with the failing status (REGDB_E_CLASSNOTREG when no module is registered).
  HRESULT CreateObject(const CLSID& clsid, REFIID iid, void** out);

  // The icon of a toolbar button from the registry's text: "module,N" is the module's icon
  // resource N (icons/N.svg or .png beside the module or in its installed data folder, else the
  // themed icon name the module gives),
  // anything else a file path. Empty when there is none.
  struct ButtonIcon {
    std::string file;
    std::string name;
  };
  ButtonIcon ResolveButtonIcon(const std::string& registryText);

  // Whether the user last had this toolbar band shown; nullopt when never recorded.
  std::optional<bool> RememberedToolbar(const CLSID& clsid) const;
  void RememberToolbar(const CLSID& clsid, bool shown);

  // Unloads every module that allows it (after the last window closed).
  void UnloadModules() { modules_.UnloadAll(); }

 private:
  void Report(const CLSID& clsid, const std::string& problem);

  AddonCatalog catalog_;
  ModuleCache modules_;
  std::set<CLSID, GuidLess> reported_;
};

}  // namespace stashwell::host
