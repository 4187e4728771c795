#pragma once
// One registry key held in memory: a name, named typed values and subkeys. Key and value names
// compare without regard to letter case and keep the case they were created with.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stashwell::registry {

enum class ValueType : uint32_t { String = 1, ExpandString = 2, Binary = 3, Dword = 4 };

struct RegistryValue {
  ValueType type = ValueType::String;
  std::string data;     // String, ExpandString: UTF-8 text; Binary: the bytes
  uint32_t number = 0;  // Dword

  static RegistryValue String(std::string text) { return {ValueType::String, std::move(text), 0}; }
  static RegistryValue ExpandString(std::string text) {
    return {ValueType::ExpandString, std::move(text), 0};
  }
  static RegistryValue Binary(std::string bytes) { return {ValueType::Binary, std::move(bytes), 0}; }
  static RegistryValue Dword(uint32_t value) { return {ValueType::Dword, {}, value}; }
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// How deep keys may nest below a hive's root. Hive files nesting deeper are damaged, and paths
// deeper than this are malformed, so that every tree the registry holds can be written and read.
constexpr size_t kMaxKeyDepth = 512;

// Splits "A\B\C" into its key names; one leading or trailing backslash is allowed, "" is the root.
// nullopt for an empty name inside the path, or for more than kMaxKeyDepth names.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path);

// True when two key or value names are the same apart from letter case.
bool SameName(std::string_view a, std::string_view b);

class RegistryKey {
 public:
  explicit RegistryKey(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // The key at `path` below this one (backslash-separated), or null.
  RegistryKey* Find(std::string_view path);
  const RegistryKey* Find(std::string_view path) const;
  // The key at `path`, created with its parents when missing; null for a malformed path.
  RegistryKey* Create(std::string_view path);
  RegistryKey* FindChild(std::string_view name) const;
  RegistryKey* AddChild(std::string name);
  // Removes the direct subkey `name` with all it holds; false when there is none.
  bool RemoveChild(std::string_view name);
  const std::vector<std::unique_ptr<RegistryKey>>& subkeys() const { return subkeys_; }

  // Values: "" is the key's default value.
  const RegistryValue* GetValue(std::string_view name) const;
  void SetValue(std::string_view name, RegistryValue value);
  bool DeleteValue(std::string_view name);
  const std::vector<std::pair<std::string, RegistryValue>>& values() const { return values_; }

  std::unique_ptr<RegistryKey> Clone() const;

 private:
  std::string name_;
  std::vector<std::pair<std::string, RegistryValue>> values_;
  std::vector<std::unique_ptr<RegistryKey>> subkeys_;
};

}  // namespace stashwell::registry
