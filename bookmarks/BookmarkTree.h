#pragma once
// Bookmarks read from another browser's file, before any of them enters the collection: a tree of
// folders and links in the file's order, and what was left out and why. Readers build the whole
// tree first, so that a file that cannot be read changes nothing.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace stashwell::bookmarks {

// Deepest folder nesting taken; real files nest a few levels, hostile ones thousands.
inline constexpr int kMaxFolderDepth = 200;
// Longest title or address taken, as long as a panel notice may carry.
inline constexpr std::size_t kMaxTextBytes = 16 * 1024;
// Largest bookmarks file read.
inline constexpr std::size_t kMaxFileBytes = 256u * 1024 * 1024;

struct BookmarkItem {
  bool folder = false;
  std::string title;
  std::string address;  // links only
  std::vector<std::unique_ptr<BookmarkItem>> children;  // folders only, in the file's order

  BookmarkItem* AddFolder(std::string name);
  void AddLink(std::string name, std::string url);
};

// Why entries were left out, with counts, e.g. {"separators", 3}.
using SkipCounts = std::map<std::string, std::size_t>;

struct ParsedBookmarks {
  BookmarkItem top;       // a folder; its title names the source ("Firefox", "bookmarks.html")
  SkipCounts skipped;
  std::string error;      // non-empty: the file was refused and `top` is to be ignored
  bool ok() const { return error.empty(); }
};

// Adds a link to `folder` when its address may enter the collection (http, https, ftp or file,
// within kMaxTextBytes, the rules favourites follow), else counts it as skipped. An empty title
// becomes the address.
void AddCheckedLink(BookmarkItem& folder, std::string title, std::string address,
                    SkipCounts& skipped);

// True for an address with one of the schemes http, https, ftp or file that favourites would take.
bool IsBookmarkAddress(std::string_view address);

// Valid UTF-8 with whitespace at both ends removed, runs of it made one space and other control
// characters dropped, as browsers show titles.
std::string CleanTitle(std::string_view text);

// Empty when `title` may be taken; otherwise the reason the whole file is refused.
std::string TitleProblem(std::string_view title);

struct TreeCounts {
  std::size_t folders = 0;
  std::size_t links = 0;
};
// The folders and links below `folder` (not counting it).
TreeCounts CountBelow(const BookmarkItem& folder);

}  // namespace stashwell::bookmarks
