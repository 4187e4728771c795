#pragma once
// Node keys: 32 lower-case hexadecimal digits from a fresh random GUID, and the one place where a
// key becomes a file name.

#include <optional>
#include <string>
#include <string_view>

namespace stashwell {

// A new key: a random GUID formatted as "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x".
std::string NewNodeKey();

// True for a key that may name a file: 1 to 64 ASCII letters and digits, nothing else.
bool IsPlainKey(std::string_view key);

// "Stashwell/<KEY>.html" for a plain key; nothing for any other key.
std::optional<std::string> SnapshotRelativePath(std::string_view key);

// The snapshot file of `key` inside `collectionDirectory` (which ends with '/'); nothing when the
// key is not plain.
std::optional<std::string> SnapshotPath(std::string_view collectionDirectory, std::string_view key);

}  // namespace stashwell
