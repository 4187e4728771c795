#include "bookmarks/BookmarkExport.h"

#include <glib.h>

#include <vector>

#include "collection/CollectionStore.h"

namespace stashwell::bookmarks {
namespace {

constexpr char kHeader[] =
    "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
    "<!-- This is an automatically generated file.\n"
    "     It will be read and overwritten.\n"
    "     DO NOT EDIT! -->\n"
    "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n";

std::string NameOf(CStashwellNode& node) {
  std::string name;
  node.GetName(name);
  return name;
}

// Writes the content of `folder` depth first with an explicit stack (a collection may be deep).
void WriteFolderContent(CStashwellNode& folder, std::string& out) {
  struct Pending {
    CStashwellNode* node;  // null: the end of a folder's list
    int depth;
  };
  std::vector<Pending> stack;
  auto pushChildren = [&](CStashwellNode& parent, int depth) {
    std::vector<CStashwellNode*> children;
    parent.GetChildren(children);
    stack.push_back({nullptr, depth});
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      stack.push_back({*child, depth});
  };
  out += "<DL><p>\n";
  pushChildren(folder, 1);
  while (!stack.empty()) {
    Pending next = stack.back();
    stack.pop_back();
    const std::string indent(static_cast<size_t>(next.depth) * 4, ' ');
    if (next.node == nullptr) {
      out += std::string(static_cast<size_t>(next.depth - 1) * 4, ' ') + "</DL><p>\n";
      continue;
    }
    if (next.node->IsFolder()) {
      out += indent + "<DT><H3>" + EscapeHtml(NameOf(*next.node)) + "</H3>\n";
      out += indent + "<DL><p>\n";
      pushChildren(*next.node, next.depth + 1);
      continue;
    }
    std::string link;
    next.node->GetLink(link);
    if (link.empty()) continue;  // nothing a browser could open
    out += indent + "<DT><A HREF=\"" + EscapeHtml(link) + "\">" + EscapeHtml(NameOf(*next.node)) +
           "</A>\n";
  }
}

}  // namespace

std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string NetscapeBookmarksOf(CStashwellNode& folder) {
  std::string title = NameOf(folder);
  if (title.empty()) title = "Bookmarks";
  std::string out = kHeader;
  out += "<TITLE>" + EscapeHtml(title) + "</TITLE>\n<H1>" + EscapeHtml(title) + "</H1>\n";
  WriteFolderContent(folder, out);
  return out;
}

std::string ExportBookmarks(CCollectionStore& store, const std::string& folderKey,
                            const std::string& path) {
  store.Load();
  CStashwellNode* folder = nullptr;
  if (folderKey.empty()) {
    folder = store.GetRootNode();
  } else if (!store.FindNode(folderKey, folder)) {
    return "there is no folder with the key \"" + folderKey + "\"";
  }
  if (folder == nullptr || !folder->IsFolder()) return "that entry is not a folder";
  const std::string text = NetscapeBookmarksOf(*folder);
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                   G_FILE_SET_CONTENTS_DURABLE),
                                0644, &error)) {
    std::string why = error->message;
    g_error_free(error);
    return why;
  }
  return {};
}

}  // namespace stashwell::bookmarks
