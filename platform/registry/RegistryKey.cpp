/*
 * Looks up keys and values in an in-memory tree by comparing names one after another, ignoring
 * letter case. Find and Create split the whole path first, then walk down from this key one level
 * per name. SameName decides each match, so adding under a name that differs just in case reaches
 * the existing entry. Parents own their subkeys; callers get raw pointers into the tree.
 */
#include "platform/registry/RegistryKey.h"

#include <glib.h>

#include <algorithm>

namespace stashwell::registry {

std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  // At most one backslash goes from each end: "\A\" gives A and "\" gives the root, but "A\\"
  // still ends in an empty name and is refused.
  if (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  std::vector<std::string> names;
  if (path.empty()) return names;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
    // Tested before the name is added, so 512 names pass and a 513th makes the path malformed.
    if (name.empty() || names.size() == kMaxKeyDepth) return std::nullopt;
    names.emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() == b.size() &&
      std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return g_ascii_tolower(x) == g_ascii_tolower(y);
      })) {
    return true;
  }
  // Non-ASCII names fold through Unicode case folding.
  bool ascii = std::all_of(a.begin(), a.end(), [](char c) { return (c & 0x80) == 0; }) &&
               std::all_of(b.begin(), b.end(), [](char c) { return (c & 0x80) == 0; });
  // The first comparison settles pure ASCII names. Others may match even at different byte
  // lengths, so they go on to the allocating fold.
  if (ascii) return false;
  gchar* fa = g_utf8_casefold(a.data(), static_cast<gssize>(a.size()));
  gchar* fb = g_utf8_casefold(b.data(), static_cast<gssize>(b.size()));
  bool same = g_strcmp0(fa, fb) == 0;
  g_free(fa);
  g_free(fb);
  return same;
}

RegistryKey* RegistryKey::FindChild(std::string_view name) const {
  for (const auto& child : subkeys_) {
    if (SameName(child->name_, name)) return child.get();
  }
  return nullptr;
}

RegistryKey* RegistryKey::AddChild(std::string name) {
  if (RegistryKey* existing = FindChild(name)) return existing;
  subkeys_.push_back(std::make_unique<RegistryKey>(std::move(name)));
  return subkeys_.back().get();
}

RegistryKey* RegistryKey::Find(std::string_view path) {
  auto names = SplitKeyPath(path);
  if (!names) return nullptr;
  RegistryKey* key = this;
  for (const std::string& name : *names) {
    key = key->FindChild(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

const RegistryKey* RegistryKey::Find(std::string_view path) const {
  return const_cast<RegistryKey*>(this)->Find(path);
}

RegistryKey* RegistryKey::Create(std::string_view path) {
  auto names = SplitKeyPath(path);
  // Checked before the first AddChild, so a malformed path leaves no half-made parents behind.
  if (!names) return nullptr;
  RegistryKey* key = this;
  for (std::string& name : *names) key = key->AddChild(std::move(name));
  return key;
}

bool RegistryKey::RemoveChild(std::string_view name) {
  auto it = std::find_if(subkeys_.begin(), subkeys_.end(),
                         [&](const auto& child) { return SameName(child->name_, name); });
  if (it == subkeys_.end()) return false;
  // Destroys the whole subtree, so pointers into it dangle; pointers to siblings stay valid
  // because the vector holds them by unique_ptr.
  subkeys_.erase(it);
  return true;
}

const RegistryValue* RegistryKey::GetValue(std::string_view name) const {
  for (const auto& [valueName, value] : values_) {
    // Points into values_, so a later SetValue or DeleteValue on this key can invalidate it.
    if (SameName(valueName, name)) return &value;
  }
  return nullptr;
}

void RegistryKey::SetValue(std::string_view name, RegistryValue value) {
  for (auto& [valueName, existing] : values_) {
    if (SameName(valueName, name)) {
      // Replacing in place keeps the value's position and its original spelling.
      existing = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::string(name), std::move(value));
}

bool RegistryKey::DeleteValue(std::string_view name) {
  auto it = std::find_if(values_.begin(), values_.end(),
                         [&](const auto& entry) { return SameName(entry.first, name); });
  if (it == values_.end()) return false;
  values_.erase(it);
  return true;
}

std::unique_ptr<RegistryKey> RegistryKey::Clone() const {
  auto copy = std::make_unique<RegistryKey>(name_);
  copy->values_ = values_;
  // Skips AddChild's duplicate search, since the source's children already have distinct names.
  for (const auto& child : subkeys_) copy->subkeys_.push_back(child->Clone());
  return copy;
}

}  // namespace stashwell::registry
