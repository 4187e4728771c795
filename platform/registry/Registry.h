#pragma once
// The registry: three per-user hives (classes, local machine, current user), each one file in
// ConfigDirectory()/registry/. Key paths separate names with backslashes ("Software\Stashwell").
//
// Every change is a read-modify-write of the whole hive under an flock'ed lock file, written to a
// temporary file and renamed, so concurrent processes never lose each other's changes and readers
// never see half a file. Reads use a per-process copy that is reread when the file changed. A hive
// file that cannot be parsed is reported on stderr, read as empty, and moved aside (never deleted)
// before the first change writes a fresh one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/RegistryKey.h"

namespace stashwell::registry {

enum class Root { ClassesRoot, LocalMachine, CurrentUser };

enum class Status {
  Ok,
  NotFound,    // no such key or value
  HasSubkeys,  // DeleteKey on a key that still has subkeys
  BadPath,     // an empty name inside a key path
  IoError,     // the hive could not be locked or written (reported on stderr)
};

// "HKEY_CLASSES_ROOT" and so on.
const char* RootName(Root root);
// The file of a hive.
std::string HiveFilePath(Root root);
// Readable text of a status, for messages.
const char* StatusText(Status status);

// The current content of a hive, read-only; never null.
std::shared_ptr<const RegistryKey> ReadHive(Root root);

// Runs `edit` on the newest content of the hive while holding its lock, and writes the hive when
// edit returns true. Ok also when edit returned false (nothing written).
Status UpdateHive(Root root, const std::function<bool(RegistryKey& hive)>& edit);

bool KeyExists(Root root, std::string_view path);
// Creates the key and its parents; Ok when it already exists.
Status CreateKey(Root root, std::string_view path);
// Deletes a key without subkeys (HasSubkeys otherwise).
Status DeleteKey(Root root, std::string_view path);
// Deletes a key with everything below it.
Status DeleteTree(Root root, std::string_view path);
// Names of the direct subkeys, in creation order; empty when the key does not exist.
std::vector<std::string> EnumKeys(Root root, std::string_view path);
// Values of a key, in creation order; "" names the default value.
std::vector<std::pair<std::string, RegistryValue>> EnumValues(Root root, std::string_view path);
std::optional<RegistryValue> GetValue(Root root, std::string_view path, std::string_view name);
// The text of a String value, or of an ExpandString value with its %NAME% references expanded.
std::optional<std::string> GetString(Root root, std::string_view path, std::string_view name);
// Sets a value, creating the key and its parents.
Status SetValue(Root root, std::string_view path, std::string_view name, RegistryValue value);
Status DeleteValue(Root root, std::string_view path, std::string_view name);

// Replaces each %NAME% by the environment variable NAME; unknown names and a lone % stay as they are.
std::string ExpandEnvironmentStrings(std::string_view text);

}  // namespace stashwell::registry
