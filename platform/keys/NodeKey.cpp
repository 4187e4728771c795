/*
 * Makes node keys by dropping the hyphens from a random UUID, and builds a snapshot path only from
 * a key that passes the plain-key check, so that no separator or dot in a key can lead out of the
 * snapshot folder.
 */
#include "platform/keys/NodeKey.h"

#include <glib.h>

namespace stashwell {

std::string NewNodeKey() {
  // A random (version 4) UUID's hexadecimal groups are exactly the GUID fields in the key format.
  gchar* uuid = g_uuid_string_random();
  std::string key;
  key.reserve(32);
  for (const gchar* p = uuid; *p; ++p) {
    if (*p != '-') key += g_ascii_tolower(*p);
  }
  g_free(uuid);
  return key;
}

bool IsPlainKey(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    // The test ignores the locale, so bytes of accented or other non-ASCII letters fail it.
    if (!g_ascii_isalnum(c)) return false;
  }
  return true;
}

std::optional<std::string> SnapshotRelativePath(std::string_view key) {
  if (!IsPlainKey(key)) return std::nullopt;
  return "Stashwell/" + std::string(key) + ".html";
}

std::optional<std::string> SnapshotPath(std::string_view collectionDirectory, std::string_view key) {
  auto relative = SnapshotRelativePath(key);
  if (!relative) return std::nullopt;
  return std::string(collectionDirectory) + *relative;
}

}  // namespace stashwell
