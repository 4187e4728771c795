/*
 * Holds the registry content of the module as data: small builders assemble key trees, and five
 * accessors hand out one finished script each. The class scripts share ClassesRootPart, and the
 * two bands add a button part under the local machine root. Nothing is written here; the %NAME%
 * texts stay in the trees until RegisterScript or UnregisterScript walks them with the real paths.
 * The mark given to each key decides what unregistration may delete, so a change of mark changes
 * what is taken from other programs.
 */
#include "module/RegistrationScripts.h"

#include "module/StashwellIds.h"
#include "platform/com/WebBrowser.h"

namespace stashwell {
namespace {

using registry::Root;

// A missing defaultValue means that the key's default value is neither written nor deleted, which
// differs from an empty string.
ScriptKey Key(std::string name, KeyMark mark, std::optional<std::string> defaultValue,
              std::vector<ScriptValue> values = {}, std::vector<ScriptKey> subkeys = {}) {
  return ScriptKey{std::move(name), mark, std::move(defaultValue), std::move(values),
                   std::move(subkeys)};
}

// Nests `leaf` under the unmarked keys of a backslash path: created when missing, and removed at
// unregistration only when nothing else is left in them.
ScriptKey UnderPath(const std::string& path, ScriptKey leaf) {
  // A path that cannot be split yields no names, and the leaf then comes back without parents.
  auto names = registry::SplitKeyPath(path).value_or(std::vector<std::string>{});
  ScriptKey key = std::move(leaf);
  // Wrapping runs from the last name to the first: for "Software\\Stashwell" the leaf goes into
  // Stashwell, and that into Software, which is returned as the outermost key.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    key = Key(*it, KeyMark::None, std::nullopt, {}, {std::move(key)});
  }
  return key;
}

struct ClassNames {
  std::string progId;       // "Stashwell.SearchBand"
  std::string description;  // "SearchBand Class"
  std::string clsid;        // registry form
  bool withAppId;
};

// The classes-root part every class script shares: the two ProgID keys and the class key.
ScriptRoot ClassesRootPart(const ClassNames& c) {
  // "Stashwell.SearchBand" gives "Stashwell.SearchBand.1"; both names lead to the same class, and
  // CurVer under the plain one points to the numbered one.
  std::string versioned = c.progId + ".1";
  std::vector<ScriptValue> classValues;
  if (c.withAppId) classValues.push_back({"AppID", "%APPID%"});
  // CLSID is Kept because it also holds the classes of other programs. The class's own key is
  // Replaced, so leftovers of an earlier registration vanish when it is written and the whole
  // subtree goes at unregistration.
  return ScriptRoot{
      Root::ClassesRoot,
      {Key(versioned, KeyMark::None, c.description, {}, {Key("CLSID", KeyMark::None, c.clsid)}),
       Key(c.progId, KeyMark::None, c.description, {},
           {Key("CLSID", KeyMark::None, c.clsid), Key("CurVer", KeyMark::None, versioned)}),
       Key("CLSID", KeyMark::Kept, std::nullopt, {},
           {Key(c.clsid, KeyMark::Replaced, c.description, classValues,
                {Key("ProgID", KeyMark::None, versioned),
                 Key("VersionIndependentProgID", KeyMark::None, c.progId),
                 Key("Programmable", KeyMark::Replaced, std::nullopt),
                 Key("InprocServer32", KeyMark::None, "%MODULE%", {{"ThreadingModel", "Apartment"}}),
                 Key("TypeLib", KeyMark::None, GuidToString(LIBID_StashwellLib))})})}};
}

// The Extensions key of a band's toolbar button.
ScriptRoot ButtonPart(const GUID& button, const CLSID& band, const std::string& text, int icon) {
  // For icon 171 this is "%MODULE%,171", with the module path put in when the script is written.
  // IconNameOfResource must know the same number.
  std::string iconRef = "%MODULE%," + std::to_string(icon);
  // Both buttons carry the same CLSID value; BandCLSID is what ties a button to its band. The key
  // is named by the button's own GUID, so the two do not overwrite each other.
  ScriptKey key = Key(GuidToString(button), KeyMark::Replaced, std::nullopt,
                      {{"BandCLSID", GuidToString(band)},
                       {"ButtonText", text},
                       {"CLSID", GuidToString(CLSID_BandToolbarButton)},
                       {"Default Visible", "Yes"},
                       {"HotIcon", iconRef},
                       {"Icon", iconRef}});
  return ScriptRoot{Root::LocalMachine,
                    {UnderPath("Software\\Microsoft\\Internet Explorer\\Extensions", key)}};
}

// Both bands pass true for withAppId, so their class keys refer to the application key that
// ModuleScript writes.
RegistryScript MakeBandScript(int id, const char* progId, const char* description, const CLSID& band,
                              const GUID& button, const char* text, int icon) {
  return RegistryScript{id,
                        {ClassesRootPart({progId, description, GuidToString(band), true}),
                         ButtonPart(button, band, text, icon)}};
}

}  // namespace

// Built on the first call and kept until the process ends, so the returned reference stays valid.
// Replacement covers key names too: the "%APPID%" key is written under the real identifier. AppID
// itself is Kept, as other applications register there.
const RegistryScript& ModuleScript() {
  static const RegistryScript script{
      101,
      {ScriptRoot{Root::ClassesRoot,
                  {Key("AppID", KeyMark::Kept, std::nullopt, {},
                       {Key("%APPID%", KeyMark::None, "Stashwell"),
                        Key("Stashwell.DLL", KeyMark::None, std::nullopt, {{"AppID", "%APPID%"}})})}}}};
  return script;
}

const RegistryScript& SearchBandScript() {
  static const RegistryScript script = MakeBandScript(
      102, "Stashwell.SearchBand", "SearchBand Class", CLSID_SearchBand, GUID_SearchBandButton, "Quillo", 171);
  return script;
}

const RegistryScript& StashwellBandScript() {
  static const RegistryScript script =
      MakeBandScript(133, "Stashwell.StashwellBand", "StashwellBand", CLSID_StashwellBand,
                     GUID_StashwellBandButton, "Stashwell", 103);
  return script;
}

// Unlike the bands, the helper object gets no AppID value and no button. Its second part lists the
// class under Browser Helper Objects, where a browser finds the helpers to create; that entry is
// Replaced, while the path above it is left unmarked.
const RegistryScript& ManagerScript() {
  static const RegistryScript script{
      142,
      {ClassesRootPart({"Stashwell.StashwellManager", "StashwellManager Class",
                        GuidToString(CLSID_StashwellManager), false}),
       ScriptRoot{Root::LocalMachine,
                  {UnderPath("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects",
                                 Key(GuidToString(CLSID_StashwellManager), KeyMark::Replaced,
                                     "Stashwell Manager"))}}}};
  return script;
}

// WebProcessExtensions is unmarked, so unregistration deletes this module's value and leaves the
// key in place while another module is still listed there.
const RegistryScript& PageModuleScript() {
  static const RegistryScript script{
      0,
      {ScriptRoot{Root::LocalMachine,
                  {UnderPath("Software\\Stashwell",
                             Key("WebProcessExtensions", KeyMark::None, std::nullopt,
                                 {{kPageModuleValue, "%PAGEMODULE%"}}))}}}};
  return script;
}

}  // namespace stashwell
