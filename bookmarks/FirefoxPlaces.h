#pragma once
// Firefox's places.sqlite: bookmarks in moz_bookmarks (type 1 bookmark, 2 folder, 3 separator;
// parent and position give the tree and its order), their addresses in moz_places. Firefox keeps
// the file locked while it runs, so it is read from a private copy (with its write-ahead log).

#include <string>
#include <string_view>

#include "bookmarks/BookmarkTree.h"

namespace stashwell::bookmarks {

// True when the bytes start with the SQLite file header.
bool LooksLikeSqlite(std::string_view bytes);

// The bookmarks of the database at `path` under a top folder titled `sourceName`: the menu,
// toolbar, other and mobile folders in that order (tags are not folders and are left out).
// Refused with the reason for a file that is not a Firefox bookmarks database, a damaged one, or
// a tree deeper than kMaxFolderDepth.
ParsedBookmarks ReadFirefoxPlaces(const std::string& path, const std::string& sourceName);

}  // namespace stashwell::bookmarks
