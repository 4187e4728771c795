/*
 * Picks out an address's scheme and refuses three of them, skipping characters that a URL parser
 * drops.
 */
#include "markup/LinkAddress.h"

#include <glib.h>

#include <string>

namespace stashwell::markup {

bool IsRefusedLinkAddress(std::string_view address) {
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) {
    address.remove_prefix(1);
  }
  std::string scheme;
  for (char c : address) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme == "javascript" || scheme == "data" || scheme == "vbscript";
    scheme += g_ascii_tolower(c);
    // The longest refused scheme has ten letters, so nothing this long can match.
    if (scheme.size() > 16) return false;
  }
  return false;  // no scheme: a relative address
}

}  // namespace stashwell::markup
