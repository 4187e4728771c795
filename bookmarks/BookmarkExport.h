#pragma once
// The collection, or one folder of it, as a Netscape bookmark file every browser imports: folders
// as H3 with their DL, links and saved pages as A HREF to their address (a saved page to the page
// it was saved from). Written atomically: a reader's earlier file stays whole until the new one
// is complete.

#include <string>

namespace stashwell {
class CCollectionStore;
class CStashwellNode;
}  // namespace stashwell

namespace stashwell::bookmarks {

// The bookmark file text of `folder` and everything below it (the folder itself is the file's
// top level, its name the file's title).
std::string NetscapeBookmarksOf(CStashwellNode& folder);

// Writes the folder indexed as `folderKey` (the root when empty) of `store` to `path`. Empty on
// success, else the reason.
std::string ExportBookmarks(CCollectionStore& store, const std::string& folderKey,
                            const std::string& path);

// Text with &, <, > and " as character references, for HTML text and attribute values.
std::string EscapeHtml(const std::string& text);

}  // namespace stashwell::bookmarks
