#pragma once
// The Netscape bookmark file every browser exports and imports: an HTML page of nested DL lists,
// H3 for a folder title followed by that folder's DL, A HREF for a bookmark, HR for a separator.
// Parsed as HTML by gumbo, the way a browser would read it.

#include <string>
#include <string_view>

#include "bookmarks/BookmarkTree.h"

namespace stashwell::bookmarks {

// True when the text starts like a Netscape bookmark file (its DOCTYPE, or any HTML with a DL).
bool LooksLikeNetscapeBookmarks(std::string_view bytes);

// The bookmarks of the file's text; `sourceName` becomes the top folder's title. Refused (with
// the reason) when elements nest deeper than kMaxFolderDepth or a title is too long.
ParsedBookmarks ParseNetscapeBookmarks(std::string_view bytes, const std::string& sourceName);

// The deepest element nesting of the markup by its tags (elements HTML closes by themselves,
// such as DT and P, and void elements left out); stops counting once past `limit`.
int MarkupDepth(std::string_view bytes, int limit);

}  // namespace stashwell::bookmarks
