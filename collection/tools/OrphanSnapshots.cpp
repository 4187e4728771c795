/*
 * Finds saved HTML pages in a folder whose name, less the suffix, matches no node of the store,
 * and reads each one's title and base address. A directory entry passes the cheap checks on name,
 * file type and store before its content is read and parsed with Gumbo. Files that cannot be
 * identified are left out, and the rest come back sorted by file name. A separate helper escapes
 * text so that it can be shown on a single terminal line.
 */
#include "collection/tools/OrphanSnapshots.h"

#include <dirent.h>
#include <glib.h>
#include <gumbo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "collection/CollectionStore.h"
#include "search/SnapshotText.h"

namespace stashwell {
namespace {

constexpr std::string_view kMarkLineStart = "<!-- saved from url=(";
constexpr std::string_view kSnapshotSuffix = ".html";

// Text of an element's text children, white space collapsed.
std::string TextOf(const GumboNode* element) {
  std::string text;
  const GumboVector& children = element->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE)
      text += child->v.text.text;
  }
  std::string collapsed;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      // Leading white space sets no flag and trailing white space is never written, so "  A \n B "
      // becomes "A B".
      space = !collapsed.empty();
      continue;
    }
    if (space) collapsed += ' ';
    space = false;
    collapsed += c;
  }
  return collapsed;
}

// The first TITLE and the first BASE href of the document (an explicit stack: a hostile page may
// nest far deeper than a call stack allows).
void FindTitleAndBase(const GumboNode* root, OrphanSnapshot& out) {
  bool haveTitle = false, haveBase = false;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty() && !(haveTitle && haveBase)) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    // Nodes of other types are dropped together with whatever lies below them.
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboTag tag = node->v.element.tag;
    if (tag == GUMBO_TAG_TITLE && !haveTitle) {
      out.title = TextOf(node);
      haveTitle = true;
    } else if (tag == GUMBO_TAG_BASE && !haveBase) {
      // A BASE without href does not end the search; a later one may still supply the address.
      if (const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href")) {
        out.address = href->value;
        haveBase = true;
      }
    }
    // Children in document order: pushed last to first.
    const GumboVector& children = node->v.element.children;
    // With children head and body, body is pushed first, so head and everything in it is visited
    // before body.
    for (unsigned i = children.length; i > 0; --i)
      stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
  }
}

// Characters that would end, hide or reorder what a terminal shows of a line.
bool IsHidden(gunichar u) {
  const GUnicodeType type = g_unichar_type(u);
  return g_unichar_iscntrl(u) || type == G_UNICODE_FORMAT || type == G_UNICODE_LINE_SEPARATOR ||
         type == G_UNICODE_PARAGRAPH_SEPARATOR;
}

// The name must be longer than the suffix, so a file called just ".html" is refused and the stem
// is never empty. Case matters.
bool IsSnapshotName(const std::string& name) {
  return name.size() > kSnapshotSuffix.size() &&
         std::string_view(name).substr(name.size() - kSnapshotSuffix.size()) == kSnapshotSuffix;
}

}  // namespace

bool ReadSnapshotIdentity(const std::string& path, OrphanSnapshot& out, std::string& problem) {
  std::string html;
  if (!search::ReadSnapshotText(path, html, problem)) return false;
  // The mark must stand at the very first byte. A shorter or empty file simply compares unequal.
  if (html.compare(0, kMarkLineStart.size(), kMarkLineStart) != 0) {
    problem = "not a snapshot file (no mark line)";
    return false;
  }
  GumboOutput* parsed = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (parsed == nullptr) {
    problem = "cannot be parsed";
    return false;
  }
  // Title and address are copied into `out` here, before the tree that owns the strings is
  // destroyed. A page lacking either still succeeds and leaves that field as it was.
  FindTitleAndBase(parsed->root, out);
  gumbo_destroy_output(&kGumboDefaultOptions, parsed);
  return true;
}

std::vector<OrphanSnapshot> FindOrphanSnapshots(const CCollectionStore& store,
                                                const std::string& folder) {
  std::vector<OrphanSnapshot> orphans;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened gives the same empty result as one without orphans.
  if (dir == nullptr) return orphans;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsSnapshotName(name)) continue;
    struct stat st {};
    // lstat does not follow symbolic links, so a link is skipped even if it points to a regular
    // file. The two strings are joined as they are, so `folder` must end with a slash.
    if (lstat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    CStashwellNode* node = nullptr;
    // For "abc.html" the store is asked for "abc"; a hit means the file still belongs to a node.
    if (store.FindNode(std::string_view(name).substr(0, name.size() - kSnapshotSuffix.size()),
                       node))
      continue;
    OrphanSnapshot orphan;
    orphan.fileName = name;
    std::string problem;
    if (ReadSnapshotIdentity(folder + name, orphan, problem)) orphans.push_back(std::move(orphan));
  }
  closedir(dir);
  // readdir promises no order, so sorting makes the result repeatable.
  std::sort(orphans.begin(), orphans.end(),
            [](const OrphanSnapshot& a, const OrphanSnapshot& b) { return a.fileName < b.fileName; });
  return orphans;
}

// Works in runs: the valid stretch is copied or escaped by character, then the byte that stopped
// validation is written as hex and validation resumes after it. The bytes 61 FF 62 give a\xFFb.
std::string EscapeForLine(const std::string& text) {
  std::string out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* next = nullptr;
    const bool valid = g_utf8_validate(p, end - p, &next);
    const char* stop = valid ? end : next;
    for (const char* c = p; c < stop;) {
      const gunichar u = g_utf8_get_char(c);
      const char* after = g_utf8_next_char(c);
      // Escaping the backslash itself keeps literal text such as \x0A distinct from an escaped
      // newline.
      if (u == '\\' || u == '"') {
        out += '\\';
        out += static_cast<char>(u);
      } else if (IsHidden(u)) {
        // Every byte of the character is written: U+202E becomes \xE2\x80\xAE.
        for (const char* b = c; b < after; ++b) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(*b));
          out += hex;
        }
      } else {
        out.append(c, after);
      }
      c = after;
    }
    if (valid) break;
    char hex[8];
    // When validation fails, `stop` is at a bad byte, a cut-off sequence or a NUL, so it lies
    // before `end` and may be read. The unsigned cast keeps high bytes to two digits.
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(*stop));
    out += hex;
    p = stop + 1;
  }
  return out;
}

}  // namespace stashwell
