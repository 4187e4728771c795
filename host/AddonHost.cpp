/*
 * Turns the catalog into working add-ons: a class identifier leads to a module path, the module
 * cache loads that file on first need, and the module's factory makes the object. Button icons use
 * the same cache, but only when no image file is found. Shown toolbars are kept in the current
 * user's registry, apart from the catalog, which is read once at construction.
 */
#include "host/AddonHost.h"

#include <cstdio>
#include <iostream>

#include <glib.h>

#include "platform/registry/Registry.h"

namespace stashwell::host {

using registry::Root;

namespace {
// The text needs 18 bytes with its ending NUL, as in "status 0x80004005". The cast is there
// because HRESULT is signed while %X takes an unsigned value.
std::string StatusText(HRESULT hr) {
  char text[24];
  snprintf(text, sizeof text, "status 0x%08X", static_cast<uint32_t>(hr));
  return text;
}
}  // namespace

// The hives are temporaries of this initializer, which is long enough because the catalog keeps no
// pointer into them.
AddonHost::AddonHost()
    : AddonHost(ReadAddonCatalog(registry::ReadHive(Root::ClassesRoot).get(),
                                 registry::ReadHive(Root::LocalMachine).get())) {}

AddonHost::AddonHost(AddonCatalog catalog) : catalog_(std::move(catalog)) {
  for (const auto& problem : catalog_.problems) std::cerr << "stashwell: " << problem << "\n";
}

HRESULT AddonHost::CreateObject(const CLSID& clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto path = catalog_.ModulePath(clsid);
  if (!path) {
    Report(clsid, "no module is registered");
    return REGDB_E_CLASSNOTREG;
  }
  std::string error;
  AddonModule* module = modules_.Get(*path, &error);
  if (module == nullptr) {
    Report(clsid, error);
    return E_FAIL;
  }
  HRESULT hr = module->CreateInstance(clsid, iid, out);
  if (FAILED(hr))
    Report(clsid, "module \"" + *path + "\" cannot create it (" + StatusText(hr) + ")");
  return hr;
}

void AddonHost::Report(const CLSID& clsid, const std::string& problem) {
  // Only the first problem of a class is printed; a later, different one is dropped as well.
  if (!reported_.insert(clsid).second) return;
  std::cerr << "stashwell: add-on class " << GuidToString(clsid) << ": " << problem << "\n";
}

AddonHost::ButtonIcon AddonHost::ResolveButtonIcon(const std::string& registryText) {
  ButtonIcon icon;
  size_t comma = registryText.rfind(',');
  std::string number = comma == std::string::npos ? "" : registryText.substr(comma + 1);
  // Nine digits at most keep the number within int for std::stoi below. Without a comma, or with
  // anything but digits after the last one, the whole text is taken as a file path.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
      number.size() > 9) {
    if (g_file_test(registryText.c_str(), G_FILE_TEST_IS_REGULAR)) icon.file = registryText;
    return icon;
  }
  // An image file icons/N.svg or icons/N.png beside the module, or in the data folder of an
  // installed module (<prefix>/share/NAME/icons/ for <prefix>/lib/NAME/), else the module's themed
  // icon name.
  const std::string modulePath = registryText.substr(0, comma);
  gchar* folder = g_path_get_dirname(modulePath.c_str());
  gchar* folderName = g_path_get_basename(folder);
  const std::string beside = std::string(folder) + "/icons/";
  const std::string installed = std::string(folder) + "/../../share/" + folderName + "/icons/";
  g_free(folderName);
  g_free(folder);
  // The first hit wins. For "/usr/lib/foo/foo.so,3" the order is /usr/lib/foo/icons/3.svg, then
  // 3.png there, then the same two names in /usr/share/foo/icons.
  for (const std::string& place : {beside, installed}) {
    for (const char* extension : {".svg", ".png"}) {
      std::string candidate = place + number + extension;
      if (icon.file.empty() && g_file_test(candidate.c_str(), G_FILE_TEST_IS_REGULAR))
        icon.file = candidate;
    }
  }
  if (!icon.file.empty()) return icon;
  std::string error;
  if (AddonModule* module = modules_.Get(modulePath, &error)) {
    icon.name = module->IconName(std::stoi(number));
  } else {
    std::cerr << "stashwell: button icon \"" << registryText << "\": " << error << "\n";
  }
  return icon;
}

std::optional<bool> AddonHost::RememberedToolbar(const CLSID& clsid) const {
  auto value = registry::GetValue(Root::CurrentUser, kShownToolbarsKey, GuidToString(clsid));
  // A value of another type counts as never recorded.
  if (!value || value->type != registry::ValueType::Dword) return std::nullopt;
  return value->number != 0;
}

void AddonHost::RememberToolbar(const CLSID& clsid, bool shown) {
  // An unrecorded toolbar compares unequal to both true and false, so the first choice is written
  // even when it is "hidden"; an unchanged one causes no write.
  if (RememberedToolbar(clsid) == shown) return;
  registry::SetValue(Root::CurrentUser, kShownToolbarsKey, GuidToString(clsid),
                     registry::RegistryValue::Dword(shown ? 1 : 0));
}

}  // namespace stashwell::host
