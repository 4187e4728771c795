/*
 * Applies script trees to the registry and takes them out again. Both directions open one hive
 * update per root, walk the keys from the top and expand %NAME% texts as they go, so
 * unregistration must get the same replacements as registration to find the same keys. An error
 * ends the walk over the roots, and roots already updated stay as they are.
 */
#include "module/RegistryScript.h"

namespace stashwell {
namespace {

using registry::RegistryKey;
using registry::RegistryValue;

void WriteKey(RegistryKey& parent, const ScriptKey& key, const Replacements& r) {
  std::string name = ApplyReplacements(key.name, r);
  // Removal comes before AddChild, so the key starts out empty and values from an earlier
  // registration cannot survive.
  if (key.mark == KeyMark::Replaced) parent.RemoveChild(name);
  RegistryKey* written = parent.AddChild(name);
  if (key.defaultValue) written->SetValue("", RegistryValue::String(ApplyReplacements(*key.defaultValue, r)));
  for (const ScriptValue& value : key.values) {
    written->SetValue(ApplyReplacements(value.name, r),
                      RegistryValue::String(ApplyReplacements(value.data, r)));
  }
  for (const ScriptKey& sub : key.subkeys) WriteKey(*written, sub, r);
}

// True when something changed.
bool RemoveKey(RegistryKey& parent, const ScriptKey& key, const Replacements& r) {
  std::string name = ApplyReplacements(key.name, r);
  RegistryKey* found = parent.FindChild(name);
  if (found == nullptr) return false;
  // The whole subtree goes, including anything others put into it, so there is no need to descend.
  if (key.mark == KeyMark::Replaced) return parent.RemoveChild(name);
  bool changed = false;
  // The call stands left of ||, here and below, so that an earlier change does not short-circuit
  // the remaining removals. Subkeys and values go before the emptiness test, which lets a chain of
  // emptied keys disappear in one pass, innermost first.
  for (const ScriptKey& sub : key.subkeys) changed = RemoveKey(*found, sub, r) || changed;
  if (key.defaultValue) changed = found->DeleteValue("") || changed;
  for (const ScriptValue& value : key.values) {
    changed = found->DeleteValue(ApplyReplacements(value.name, r)) || changed;
  }
  // A key that still holds another owner's subkeys or values stays: unregistering must not take
  // what others wrote.
  if (key.mark == KeyMark::None && found->subkeys().empty() && found->values().empty())
    changed = parent.RemoveChild(name) || changed;
  return changed;
}

}  // namespace

// With MODULE set to "/opt/a.so", "%MODULE%,171" becomes "/opt/a.so,171", and "5%%" becomes "5%".
// Inserted text is not scanned again, so a path containing percent signs comes through unchanged.
std::string ApplyReplacements(const std::string& text, const Replacements& replacements) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    if (open == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, open - i);
    size_t close = text.find('%', open + 1);
    if (close == std::string::npos) {
      // A percent sign without a partner is ordinary text, copied with the rest.
      out.append(text, open, std::string::npos);
      break;
    }
    std::string name = text.substr(open + 1, close - open - 1);
    if (name.empty()) {
      out += '%';
    } else if (auto it = replacements.find(name); it != replacements.end()) {
      out += it->second;
    } else {
      // The closing sign is used up with the unknown name and cannot open the next one: "%A%B%"
      // stays whole even when B is known.
      out.append(text, open, close - open + 1);
    }
    i = close + 1;
  }
  return out;
}

HRESULT RegisterScript(const RegistryScript& script, const Replacements& replacements) {
  for (const ScriptRoot& root : script.roots) {
    auto status = registry::UpdateHive(root.root, [&](RegistryKey& hive) {
      for (const ScriptKey& key : root.keys) WriteKey(hive, key, replacements);
      return true;
    });
    if (status != registry::Status::Ok) return SELFREG_E_CLASS;
  }
  return S_OK;
}

HRESULT UnregisterScript(const RegistryScript& script, const Replacements& replacements) {
  for (const ScriptRoot& root : script.roots) {
    auto status = registry::UpdateHive(root.root, [&](RegistryKey& hive) {
      bool changed = false;
      for (const ScriptKey& key : root.keys) changed = RemoveKey(hive, key, replacements) || changed;
      // False when nothing matched, as on a second unregistration; that still ends in S_OK.
      return changed;
    });
    if (status != registry::Status::Ok) return SELFREG_E_CLASS;
  }
  return S_OK;
}

}  // namespace stashwell
