/*
 * Gives the readers one tree to fill and one set of rules for what may go into it. A reader passes
 * a title through CleanTitle and hands it with the address to AddCheckedLink, which either appends
 * a link or raises one skip counter. A title that is too long is no skip: TitleProblem returns a
 * reason, which the readers store as the error that ends the whole read.
 */
#include "bookmarks/BookmarkTree.h"

#include <glib.h>

#include "capture/InternetShortcut.h"

namespace stashwell::bookmarks {

BookmarkItem* BookmarkItem::AddFolder(std::string name) {
  auto item = std::make_unique<BookmarkItem>();
  item->folder = true;
  item->title = std::move(name);
  children.push_back(std::move(item));
  // The pointer outlives later additions to `children`: a growing vector moves the unique_ptrs,
  // not the items they own.
  return children.back().get();
}

void BookmarkItem::AddLink(std::string name, std::string url) {
  auto item = std::make_unique<BookmarkItem>();
  item->title = std::move(name);
  item->address = std::move(url);
  children.push_back(std::move(item));
}

bool IsBookmarkAddress(std::string_view address) {
  if (address.size() > kMaxTextBytes || !IsImportableAddress(address)) return false;
  std::string text(address);
  char* scheme = g_uri_parse_scheme(text.c_str());
  if (scheme == nullptr) return false;
  bool allowed = false;
  for (const char* known : {"http", "https", "ftp", "file"})
    allowed = allowed || g_ascii_strcasecmp(scheme, known) == 0;
  g_free(scheme);
  return allowed;
}

void AddCheckedLink(BookmarkItem& folder, std::string title, std::string address,
                    SkipCounts& skipped) {
  if (address.empty()) {
    ++skipped["bookmarks without an address"];
    return;
  }
  // Tested before the general check, which would count these under the wrong reason.
  if (address.rfind("place:", 0) == 0) {
    ++skipped["smart folders (saved searches)"];
    return;
  }
  if (!IsBookmarkAddress(address)) {
    ++skipped["addresses other than http, https, ftp and file"];
    return;
  }
  // Has to copy the address before the next line moves it away.
  if (title.empty()) title = address;
  folder.AddLink(std::move(title), std::move(address));
}

std::string CleanTitle(std::string_view raw) {
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string_view text(valid);
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      // A gap is only noted here and written before the next kept character, so "  a \n b "
      // becomes "a b".
      space = !out.empty();
      continue;
    }
    // Without the cast, bytes of multi-byte characters could compare as negative and be dropped.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    if (space) out += ' ';
    space = false;
    out += c;
  }
  g_free(valid);
  return out;
}

std::string TitleProblem(std::string_view title) {
  if (title.size() <= kMaxTextBytes) return {};
  return "a title of " + std::to_string(title.size()) + " bytes is longer than the " +
         std::to_string(kMaxTextBytes) + " a bookmark may have";
}

TreeCounts CountBelow(const BookmarkItem& folder) {
  TreeCounts counts;
  std::vector<const BookmarkItem*> pending{&folder};
  while (!pending.empty()) {
    const BookmarkItem* item = pending.back();
    pending.pop_back();
    for (const auto& child : item->children) {
      if (child->folder) {
        ++counts.folders;
        pending.push_back(child.get());
      } else {
        ++counts.links;
      }
    }
  }
  return counts;
}

}  // namespace stashwell::bookmarks
