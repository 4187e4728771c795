#pragma once
// Serves the note box images under the add-on's own URI scheme, so live pages (http and https)
// and snapshots opened from files show them without any web server.

#include <webkit/webkit.h>

namespace stashwell {

inline constexpr char kResourceScheme[] = "stashwell-resource";

// Registers the scheme on `context` (once per context, before its first view loads a page).
void RegisterNoteImageScheme(WebKitWebContext* context);

}  // namespace stashwell
