/*
 * Describes the module's COM type library as XML text, turns such text into a TypeLibrary value,
 * and writes or removes that value's entries in the classes-root hive. LoadTypeLibrary hands the
 * embedded text to ParseTypeLibrary and turns to a file beside the module only when that parse
 * fails. Registering and unregistering build their key names with the same GUID and version
 * helpers, so removal needs a value with the ids and version used at registration.
 */
#include "module/TypeLibrary.h"

#include <glib.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>

#include "module/StashwellIds.h"
#include "platform/registry/Registry.h"

namespace stashwell {
namespace {

using registry::RegistryKey;
using registry::RegistryValue;
using registry::Root;

// Names the version key for both registering and unregistering: major 1 and minor 0 give "1.0".
// The numbers are printed without padding, so a description that says "1.00" also ends up under
// "1.0".
std::string VersionText(const TypeLibrary& library) {
  return std::to_string(library.majorVersion) + "." + std::to_string(library.minorVersion);
}

// Hexadecimal without prefix or padding, the form the description uses for its lcid: "409" is
// parsed as 0x409, that is 1033, and comes out as "409" again.
std::string LocaleText(unsigned locale) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", locale);
  return buffer;
}

// The result has to satisfy ParseTypeLibrary: a two-part version, a hexadecimal lcid and a uuid on
// each interface and coclass. That parser does not read the dual and oleautomation attributes.
std::string BuildEmbeddedText() {
  auto id = [](const GUID& g) { return GuidToString(g); };
  return "<typelib name='StashwellLib' uuid='" + id(LIBID_StashwellLib) +
         "' helpstring='Stashwell 1.0 Type Library' version='1.0' lcid='409'>"
         "<interface name='IStashwellManager' uuid='" + id(IID_IStashwellManager) +
         "' helpstring='IStashwellManager Interface' dual='1' oleautomation='1' extensible='1'/>"
         "<interface name='ISearchBand' uuid='" + id(IID_ISearchBand) +
         "' helpstring='ISearchBand Interface' dual='1' oleautomation='1' extensible='0'/>"
         "<interface name='IStashwellBand' uuid='" + id(IID_IStashwellBand) +
         "' helpstring='IStashwellBand Interface' dual='1' oleautomation='1' extensible='0'/>"
         "<coclass name='StashwellManager' uuid='" + id(CLSID_StashwellManager) +
         "' helpstring='StashwellManager Class' default='IStashwellManager'/>"
         "<coclass name='SearchBand' uuid='" + id(CLSID_SearchBand) +
         "' helpstring='SearchBand Class' default='ISearchBand'/>"
         "<coclass name='StashwellBand' uuid='" + id(CLSID_StashwellBand) +
         "' helpstring='StashwellBand Class' default='IStashwellBand'/>"
         "</typelib>";
}

std::optional<GUID> GuidAttribute(pugi::xml_node node) { return ParseGuid(node.attribute("uuid").value()); }

}  // namespace

const char* EmbeddedTypeLibraryText() {
  // Built on the first call and kept, so the returned pointer outlives the call and callers must
  // not free it.
  static const std::string text = BuildEmbeddedText();
  return text.c_str();
}

std::optional<TypeLibrary> ParseTypeLibrary(const std::string& text) {
  pugi::xml_document document;
  if (!document.load_string(text.c_str())) return std::nullopt;
  pugi::xml_node root = document.child("typelib");
  auto libid = GuidAttribute(root);
  int major = 0, minor = 0;
  // The root can be tested this late because pugixml answers a missing node or attribute with an
  // empty one. sscanf must fill both numbers: "1.0" gives two conversions and passes, "1" gives
  // one and is refused.
  if (!root || !libid || std::sscanf(root.attribute("version").value(), "%d.%d", &major, &minor) != 2) {
    return std::nullopt;
  }
  // The initialisers go by position and must follow the member order in the header. A missing or
  // unreadable lcid becomes 0 and does not reject the description.
  TypeLibrary library{root.attribute("name").value(), *libid, root.attribute("helpstring").value(),
                      major, minor,
                      static_cast<unsigned>(std::strtoul(root.attribute("lcid").value(), nullptr, 16)),
                      {}, {}};
  for (pugi::xml_node node : root.children("interface")) {
    auto iid = GuidAttribute(node);
    // One unreadable uuid rejects the whole description, so no caller gets a partial list.
    if (!iid) return std::nullopt;
    library.interfaces.push_back({node.attribute("name").value(), *iid,
                                  node.attribute("helpstring").value(),
                                  node.attribute("extensible").as_bool()});
  }
  for (pugi::xml_node node : root.children("coclass")) {
    auto clsid = GuidAttribute(node);
    if (!clsid) return std::nullopt;
    library.coclasses.push_back({node.attribute("name").value(), *clsid,
                                 node.attribute("helpstring").value(),
                                 node.attribute("default").value()});
  }
  return library;
}

std::optional<TypeLibrary> LoadTypeLibrary(const std::string& modulePath) {
  if (auto embedded = ParseTypeLibrary(EmbeddedTypeLibraryText())) return embedded;
  std::string path = modulePath;
  size_t dot = path.rfind('.');
  // Only a dot in the last path component starts an extension. "/opt/sw/module.so" is cut to
  // "/opt/sw/module", but in "/opt/sw.d/module" a slash follows the dot and the path stays whole.
  if (dot != std::string::npos && path.find('/', dot) == std::string::npos) path.erase(dot);
  gchar* contents = nullptr;
  if (!g_file_get_contents((path + ".tlb").c_str(), &contents, nullptr, nullptr)) return std::nullopt;
  std::string text(contents);
  g_free(contents);
  return ParseTypeLibrary(text);
}

HRESULT RegisterTypeLibrary(const TypeLibrary& library, const std::string& modulePath) {
  gchar* dir = g_path_get_dirname(modulePath.c_str());
  std::string helpDir = dir;
  g_free(dir);
  auto status = registry::UpdateHive(Root::ClassesRoot, [&](RegistryKey& hive) {
    RegistryKey* version =
        hive.Create("TypeLib\\" + GuidToString(library.libid) + "\\" + VersionText(library));
    version->SetValue("", RegistryValue::String(library.helpString));
    version->SetValue("Name", RegistryValue::String(library.name));
    version->AddChild("FLAGS")->SetValue("", RegistryValue::String("0"));
    version->AddChild("HELPDIR")->SetValue("", RegistryValue::String(helpDir));
    // For the embedded library this is the path "409\linux" below the version key.
    version->Create(LocaleText(library.locale) + "\\linux")
        ->SetValue("", RegistryValue::String(modulePath));
    for (const TypeLibInterface& entry : library.interfaces) {
      RegistryKey* key = hive.Create("Interface\\" + GuidToString(entry.iid));
      key->SetValue("", RegistryValue::String(entry.name));
      RegistryKey* typeLib = key->AddChild("TypeLib");
      typeLib->SetValue("", RegistryValue::String(GuidToString(library.libid)));
      typeLib->SetValue("Version", RegistryValue::String(VersionText(library)));
    }
    return true;
  });
  return status == registry::Status::Ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnregisterTypeLibrary(const TypeLibrary& library) {
  auto status = registry::UpdateHive(Root::ClassesRoot, [&](RegistryKey& hive) {
    if (RegistryKey* lib = hive.Find("TypeLib\\" + GuidToString(library.libid))) {
      lib->RemoveChild(VersionText(library));
      // Tested after the version is removed: with 1.0 and 2.0 registered, removing 1.0 leaves the
      // library key for 2.0. FindChild finds TypeLib here, since Find has just reached a key below
      // it. The lib pointer must not be used after this line.
      if (lib->subkeys().empty()) hive.FindChild("TypeLib")->RemoveChild(GuidToString(library.libid));
    }
    if (RegistryKey* interfaces = hive.FindChild("Interface")) {
      for (const TypeLibInterface& entry : library.interfaces) interfaces->RemoveChild(GuidToString(entry.iid));
    }
    return true;
  });
  return status == registry::Status::Ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

}  // namespace stashwell
