/*
 * Turns identifiers into text and back, makes random ones and orders them for maps; run-time
 * parsing shares its parser with the compile-time literals.
 */
#include "platform/com/Guid.h"

#include <glib.h>

#include <cstdio>
#include <cstring>

namespace stashwell {

std::optional<GUID> ParseGuid(std::string_view text) { return guid_detail::Parse(text); }

std::string GuidToString(const GUID& g) {
  // The text takes 38 characters plus the terminator, so 40 bytes hold it whole.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buffer;
}

GUID NewGuid() {
  gchar* text = g_uuid_string_random();
  // GLib's text has no braces, which the parser accepts.
  GUID guid = ParseGuid(text).value_or(GUID_NULL);
  g_free(text);
  return guid;
}

bool GuidLess::operator()(const GUID& a, const GUID& b) const {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}

}  // namespace stashwell
