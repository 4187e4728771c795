/*
 * Reads a bookmark page as HTML and turns its headings, lists and links into a folder tree.
 * ParseNetscapeBookmarks has MarkupDepth estimate the nesting from the raw tags, then parses with
 * gumbo and lets NetscapeWalker go through the elements. Walk and Visit call each other, sharing a
 * `pending` pointer that ties a heading to the list after it. The first error set in the result
 * stops the walk at every level.
 */
#include "bookmarks/NetscapeBookmarks.h"

#include <gumbo.h>
#include <glib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace stashwell::bookmarks {
namespace {

// Destroying needs the same allocator as parsing. The parse options are a copy of these defaults
// with only the error limit changed, so the two agree.
struct GumboOutputDeleter {
  void operator()(GumboOutput* output) const {
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};

// Tags that never count for nesting: void elements and those a following tag closes by itself.
bool IsUncountedTag(std::string_view name) {
  // Lengths are compared first because `name` is a slice of the file with no terminator, and so
  // that "d" does not match "dt".
  for (const char* tag : {"dt", "dd", "p", "li", "meta", "br", "hr", "img", "input", "link",
                          "base", "col", "area", "wbr", "source", "param", "embed", "track"}) {
    if (name.size() == strlen(tag) && g_ascii_strncasecmp(name.data(), tag, name.size()) == 0)
      return true;
  }
  return false;
}

// Collects the text below a node with its own stack instead of recursion, whatever formatting tags
// lie between.
std::string TextOf(const GumboNode* node) {
  std::string text;
  std::vector<const GumboNode*> pending{node};
  while (!pending.empty()) {
    const GumboNode* current = pending.back();
    pending.pop_back();
    if (current->type == GUMBO_NODE_TEXT || current->type == GUMBO_NODE_WHITESPACE ||
        current->type == GUMBO_NODE_CDATA) {
      text += current->v.text.text;
    } else if (current->type == GUMBO_NODE_ELEMENT) {
      const GumboVector& children = current->v.element.children;
      // Children are pushed last to first so that they are popped in document order: <b>a</b>c
      // gives "ac".
      for (unsigned i = children.length; i > 0; --i)
        pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
  }
  return text;
}

// Keeps no position of its own; the current folder, pending heading and depth travel as arguments,
// and only the result is shared.
class NetscapeWalker {
 public:
  explicit NetscapeWalker(ParsedBookmarks& result) : result_(result) {}

  // Walks the children of `node` into `folder`. `pending` is the folder an H3 just named, which
  // takes the next DL met at this level.
  void Walk(const GumboNode* node, BookmarkItem& folder, BookmarkItem*& pending, int depth) {
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length && result_.ok(); ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT) Visit(child, folder, pending, depth);
    }
  }

 private:
  void Visit(const GumboNode* element, BookmarkItem& folder, BookmarkItem*& pending, int depth) {
    switch (element->v.element.tag) {
      case GUMBO_TAG_A:
        Link(element, folder);
        return;
      case GUMBO_TAG_H3: {
        std::string title = TextOf(element);
        if (!Check(title)) return;
        // The folder exists from its heading on, so one without a list stays as an empty folder.
        // Where two headings come before a list, the second takes it.
        pending = folder.AddFolder(CleanTitle(title));
        return;
      }
      case GUMBO_TAG_HR:
        ++result_.skipped["separators"];
        return;
      case GUMBO_TAG_DL: {
        // A list with no heading before it, such as the outermost one, adds its entries to the
        // current folder.
        BookmarkItem* target = pending != nullptr ? pending : &folder;
        // Cleared so that a second list at this level does not go into the same folder.
        pending = nullptr;
        // Lists are counted, not headings: the outermost list is level 1, level 200 is still read
        // and level 201 refuses the file.
        if (depth + 1 > kMaxFolderDepth) {
          result_.error = "folders nest deeper than " + std::to_string(kMaxFolderDepth) + " levels";
          return;
        }
        // Each list gets its own pending heading, so one left over inside it cannot claim a list
        // outside.
        BookmarkItem* inner = nullptr;
        Walk(element, *target, inner, depth + 1);
        return;
      }
      case GUMBO_TAG_DD:
        return;  // a description, not kept
      default:
        if (depth > kMaxFolderDepth * 2) {
          result_.error = "the file nests its elements too deeply";
          return;
        }
        // Other elements are transparent: folder and depth stay the same, and `pending` is passed
        // by reference, so a heading inside a DT is still known when its list turns up outside
        // that DT.
        Walk(element, folder, pending, depth);
    }
  }

  void Link(const GumboNode* element, BookmarkItem& folder) {
    const GumboAttribute* href = gumbo_get_attribute(&element->v.element.attributes, "href");
    // Tested first, so a feed counts as a feed even when it has an ordinary address too.
    if (gumbo_get_attribute(&element->v.element.attributes, "feedurl") != nullptr) {
      ++result_.skipped["live feeds"];
      return;
    }
    std::string title = TextOf(element);
    if (!Check(title)) return;
    // A missing href becomes an empty address, which AddCheckedLink counts as a bookmark without
    // one.
    std::string address = href != nullptr ? CleanTitle(href->value) : std::string();
    AddCheckedLink(folder, CleanTitle(title), std::move(address), result_.skipped);
  }

  bool Check(const std::string& title) {
    // Overwriting the error loses nothing, because Walk visits an element only while it is empty.
    result_.error = TitleProblem(title);
    return result_.ok();
  }

  ParsedBookmarks& result_;
};

}  // namespace

bool LooksLikeNetscapeBookmarks(std::string_view bytes) {
  std::string_view head = bytes.substr(0, 4096);
  // Works on a lower-case copy of the first 4096 bytes, so tags match in either case and a large
  // file costs no more.
  std::string lower(head);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower.find("<!doctype netscape-bookmark-file") != std::string::npos ||
         lower.find("<dl") != std::string::npos;
}

// Counts tags without building a tree. For <dl><dt><h3>x</h3><dl> the depth goes 1, 2, 1, 2, with
// dt not counted, and the result is 2. The scan ends at limit + 1 at the latest.
int MarkupDepth(std::string_view bytes, int limit) {
  int depth = 0;
  int deepest = 0;
  for (size_t at = bytes.find('<'); at != std::string_view::npos && deepest <= limit;
       at = bytes.find('<', at + 1)) {
    size_t start = at + 1;
    bool closing = start < bytes.size() && bytes[start] == '/';
    if (closing) ++start;
    size_t end = start;
    while (end < bytes.size() && g_ascii_isalnum(bytes[end])) ++end;
    if (end == start || end - start > 16) continue;  // text, a comment or a declaration
    if (IsUncountedTag(bytes.substr(start, end - start))) continue;
    size_t close = bytes.find('>', end);
    if (!closing && close != std::string_view::npos && close > 0 && bytes[close - 1] == '/')
      continue;  // <tag/>
    // A closing tag at depth 0 changes nothing, so stray closers cannot offset later openings.
    depth = closing ? (depth > 0 ? depth - 1 : 0) : depth + 1;
    if (depth > deepest) deepest = depth;
  }
  return deepest;
}

ParsedBookmarks ParseNetscapeBookmarks(std::string_view bytes, const std::string& sourceName) {
  ParsedBookmarks result;
  result.top.folder = true;
  result.top.title = sourceName;
  // Checked before parsing: the HTML parser's work grows with the square of the nesting, and a
  // deep tree takes deep recursion to free.
  if (MarkupDepth(bytes, kMaxFolderDepth * 2) > kMaxFolderDepth * 2) {
    result.error = "the file nests its elements deeper than " +
                   std::to_string(kMaxFolderDepth * 2) + " levels";
    return result;
  }
  GumboOptions options = kGumboDefaultOptions;
  // Parse errors are not recorded, as nothing here reads them.
  options.max_errors = 0;
  std::unique_ptr<GumboOutput, GumboOutputDeleter> output(
      gumbo_parse_with_options(&options, bytes.data(), bytes.size()));
  if (!output || output->root == nullptr) {
    result.error = "the file could not be read as HTML";
    return result;
  }
  NetscapeWalker walker(result);
  BookmarkItem* pending = nullptr;
  // The nodes belong to `output`, which lives until the return; titles and addresses are copied
  // into the result during the walk.
  walker.Walk(output->root, result.top, pending, 0);
  return result;
}

}  // namespace stashwell::bookmarks
