#pragma once
// The file form of one hive: an XML document of nested <key name=".."> elements holding
// <value name=".." type="string|expand|binary|dword"> elements (binary as hex digits).

#include <memory>
#include <string>

#include "platform/registry/RegistryKey.h"

namespace stashwell::registry {

// The document text of the tree below `root` (its own name goes into the hive element).
std::string SerializeHive(const RegistryKey& root);

// Parses a hive document; null with a reason in *error when it is not one.
std::unique_ptr<RegistryKey> ParseHive(const std::string& text, std::string* error);

}  // namespace stashwell::registry
