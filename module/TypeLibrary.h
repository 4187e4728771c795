#pragma once
// The module's type library: library StashwellLib, its three coclasses and their dual dispatch
// interfaces. Its description is embedded in the module; registration writes it under
// HKCR\TypeLib and HKCR\Interface.

#include <optional>
#include <string>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

namespace stashwell {

struct TypeLibInterface {
  std::string name;
  GUID iid;
  std::string helpString;
  bool extensible = false;
};

struct TypeLibCoclass {
  std::string name;
  CLSID clsid;
  std::string helpString;
  std::string defaultInterface;
};

struct TypeLibrary {
  std::string name;
  GUID libid;
  std::string helpString;
  int majorVersion = 0;
  int minorVersion = 0;
  unsigned locale = 0;
  std::vector<TypeLibCoclass> coclasses;
  std::vector<TypeLibInterface> interfaces;
};

// The embedded description (the module's TYPELIB resource 1) as XML text.
const char* EmbeddedTypeLibraryText();
// Parses a description; nullopt when it is not one.
std::optional<TypeLibrary> ParseTypeLibrary(const std::string& text);
// The library of the module at modulePath: the embedded one, else the file of the same name with
// the extension ".tlb"; nullopt when neither can be read.
std::optional<TypeLibrary> LoadTypeLibrary(const std::string& modulePath);

// Writes HKCR\TypeLib\{libid}\<major.minor> (help string, Name, FLAGS, HELPDIR, <locale>\linux =
// the module path) and HKCR\Interface\{iid} for each interface. TYPE_E_REGISTRYACCESS on failure.
HRESULT RegisterTypeLibrary(const TypeLibrary& library, const std::string& modulePath);
// Removes what RegisterTypeLibrary wrote (the {libid} key only when no other version is left).
HRESULT UnregisterTypeLibrary(const TypeLibrary& library);

}  // namespace stashwell
