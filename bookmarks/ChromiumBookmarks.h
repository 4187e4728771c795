#pragma once
// The Bookmarks file of Chromium-family browsers (Chromium, Chrome, Brave, Edge): JSON with
// "roots" holding "bookmark_bar", "other" and "synced", each a folder of nodes
// {"type": "folder", "name", "children"} or {"type": "url", "name", "url"}. Read with json-glib.

#include <string>
#include <string_view>

#include "bookmarks/BookmarkTree.h"

namespace stashwell::bookmarks {

// True when the text is a JSON object that names "roots" near its start.
bool LooksLikeChromiumBookmarks(std::string_view bytes);

// The bookmarks of the file's text under a top folder titled `sourceName`. Refused, with where
// and why, for anything but the shapes above (a wrong type anywhere, nesting deeper than
// kMaxFolderDepth, a title that is too long).
ParsedBookmarks ParseChromiumBookmarks(std::string_view bytes, const std::string& sourceName);

// The deepest nesting of arrays and objects in JSON text (strings skipped); stops past `limit`.
int JsonDepth(std::string_view bytes, int limit);

}  // namespace stashwell::bookmarks
