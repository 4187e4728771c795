#pragma once
// Registry scripts: trees of keys and string values under a root that registration writes and
// unregistration removes again. %NAME% in key names and data is replaced (%% is a lone %).
//
// Marks: Kept keys are never deleted (only descended into); Replaced keys are deleted with their
// subtree before they are written and deleted with it at unregistration. Unmarked keys and all
// values are created at registration and removed at unregistration; an unmarked key that still
// has subkeys, or values the script did not write, stays.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/HResult.h"
#include "platform/registry/Registry.h"

namespace stashwell {

enum class KeyMark { None, Kept, Replaced };

struct ScriptValue {
  std::string name;
  std::string data;
};

struct ScriptKey {
  std::string name;
  KeyMark mark = KeyMark::None;
  std::optional<std::string> defaultValue;
  std::vector<ScriptValue> values;
  std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
  registry::Root root;
  std::vector<ScriptKey> keys;
};

struct RegistryScript {
  int id = 0;  // the resource number the script is known by
  std::vector<ScriptRoot> roots;
};

using Replacements = std::map<std::string, std::string>;

// `text` with each %NAME% of `replacements` put in; unknown names stay as they are.
std::string ApplyReplacements(const std::string& text, const Replacements& replacements);

// Writes the script, each root in one locked update of its hive. S_OK, or SELFREG_E_CLASS when a
// hive cannot be written.
HRESULT RegisterScript(const RegistryScript& script, const Replacements& replacements);
// Removes what the script wrote; keys that are already gone are no failure.
HRESULT UnregisterScript(const RegistryScript& script, const Replacements& replacements);

}  // namespace stashwell
