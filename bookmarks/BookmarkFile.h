#pragma once
// Any bookmarks file a reader may bring: told apart by its content (a SQLite header is Firefox's
// places database, a JSON object with "roots" a Chromium-family Bookmarks file, HTML with a DL
// the Netscape bookmark file), read whole and checked before anything is imported.

#include <string>

#include "bookmarks/BookmarkTree.h"

namespace stashwell::bookmarks {

// The bookmarks of the file at `path`. The top folder is named after the source and `date`
// (YYYY-MM-DD), e.g. "Firefox bookmarks 2024-05-01". Refused with a reason a reader understands.
ParsedBookmarks ReadBookmarkFile(const std::string& path, const std::string& date);

// Today's local date as YYYY-MM-DD.
std::string TodayText();

}  // namespace stashwell::bookmarks
