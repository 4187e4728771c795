/*
 * Turns the JSON text of a bookmarks file into a BookmarkItem tree. ParseChromiumBookmarks first
 * measures the nesting with JsonDepth, then lets json-glib parse, then has ChromiumReader walk the
 * result. In the walk ReadFolder and ReadNode call each other once per folder level and pass along
 * a path such as roots.other.children[3], which error messages quote. Everything lands in one
 * ParsedBookmarks, whose error doubles as the stop signal for the loops.
 */
#include "bookmarks/ChromiumBookmarks.h"

#include <json-glib/json-glib.h>

#include <algorithm>
#include <memory>

namespace stashwell::bookmarks {
namespace {

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Every folder holds its nodes in "children"; nesting adds two JSON levels per folder.
constexpr int kMaxJsonDepth = 2 * kMaxFolderDepth + 8;

// Walks a parsed document into the result it was given by reference. Methods report failure by
// setting the result's error, so a caller has to test ok() before it goes on to the next entry.
class ChromiumReader {
 public:
  explicit ChromiumReader(ParsedBookmarks& result) : result_(result) {}

  void ReadRoots(JsonNode* rootNode) {
    if (rootNode == nullptr || !JSON_NODE_HOLDS_OBJECT(rootNode)) return Fail("the file", "is not a JSON object");
    JsonObject* root = json_node_get_object(rootNode);
    JsonNode* roots = json_object_get_member(root, "roots");
    if (roots == nullptr || !JSON_NODE_HOLDS_OBJECT(roots))
      return Fail("\"roots\"", "is missing or not an object");
    const struct {
      const char* member;
      const char* name;
    } known[] = {{"bookmark_bar", "Bookmarks bar"},
                 {"other", "Other bookmarks"},
                 {"synced", "Mobile bookmarks"}};
    for (const auto& entry : known) {
      JsonNode* folder = json_object_get_member(json_node_get_object(roots), entry.member);
      // An absent root folder is passed over rather than refused, and once one root has failed the
      // remaining ones are not read.
      if (folder == nullptr || !result_.ok()) continue;
      ReadFolder(folder, result_.top, std::string("roots.") + entry.member, entry.name, 1);
    }
  }

 private:
  void ReadFolder(JsonNode* node, BookmarkItem& parent, const std::string& where,
                  const char* fallbackName, int depth) {
    if (!JSON_NODE_HOLDS_OBJECT(node)) return Fail(where, "is not an object");
    // Root folders are depth 1, so depth 200 is taken and 201 refused. In JSON, folder n sits at
    // level 2n+1 and its array at 2n+2: folder 201 reaches only 404 of the 408 levels allowed by
    // kMaxJsonDepth, so it gets this message with its path.
    if (depth > kMaxFolderDepth)
      return Fail(where, "nests deeper than " + std::to_string(kMaxFolderDepth) + " folders");
    JsonObject* object = json_node_get_object(node);
    std::string name;
    if (!ReadString(object, "name", where, &name)) return;
    // Only the root folders bring a fallback; a nested folder passes null and keeps its empty
    // title.
    if (name.empty() && fallbackName != nullptr) name = fallbackName;
    JsonNode* children = json_object_get_member(object, "children");
    if (children == nullptr || !JSON_NODE_HOLDS_ARRAY(children))
      return Fail(where + ".children", "is missing or not an array");
    // Added only after the name and "children" have been checked, so a folder with a wrong shape
    // never enters the tree.
    BookmarkItem* folder = parent.AddFolder(CleanTitle(name));
    JsonArray* list = json_node_get_array(children);
    const guint count = json_array_get_length(list);
    for (guint i = 0; i < count && result_.ok(); ++i) {
      std::string at = where + ".children[" + std::to_string(i) + "]";
      ReadNode(json_array_get_element(list, i), *folder, at, depth);
    }
  }

  void ReadNode(JsonNode* node, BookmarkItem& folder, const std::string& where, int depth) {
    if (!JSON_NODE_HOLDS_OBJECT(node)) return Fail(where, "is not an object");
    JsonObject* object = json_node_get_object(node);
    std::string type;
    if (!ReadString(object, "type", where, &type)) return;
    // The depth grows here and nowhere else, since ReadFolder hands its own depth to its nodes
    // unchanged.
    if (type == "folder") return ReadFolder(node, folder, where, nullptr, depth + 1);
    if (type != "url") {
      // A node without a "type" also ends here, because ReadString gives an empty string for an
      // absent member.
      ++result_.skipped["entries of unknown kinds"];
      return;
    }
    std::string name, url;
    if (!ReadString(object, "name", where, &name) || !ReadString(object, "url", where, &url))
      return;
    AddCheckedLink(folder, CleanTitle(name), CleanTitle(url), result_.skipped);
  }

  // A string member (absent counts as empty); false, with the file refused, for any other type
  // or a string that is too long.
  bool ReadString(JsonObject* object, const char* member, const std::string& where,
                  std::string* out) {
    JsonNode* value = json_object_get_member(object, member);
    out->clear();
    if (value == nullptr) return true;
    if (!JSON_NODE_HOLDS_VALUE(value) || json_node_get_value_type(value) != G_TYPE_STRING) {
      Fail(where + "." + member, "is not a string");
      return false;
    }
    *out = json_node_get_string(value);
    if (std::string problem = TitleProblem(*out); !problem.empty()) {
      Fail(where + "." + member, "is too long: " + problem);
      return false;
    }
    return true;
  }

  void Fail(const std::string& where, const std::string& what) {
    // Keeps the first failure, so the message names the place where reading went wrong.
    if (result_.ok()) result_.error = where + " " + what;
  }

  ParsedBookmarks& result_;
};

}  // namespace

bool LooksLikeChromiumBookmarks(std::string_view bytes) {
  size_t start = bytes.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || bytes[start] != '{') return false;
  // The key must appear within 4096 bytes of the opening brace. This is a plain text search, so
  // the JSON itself is not checked until parsing.
  return bytes.substr(start, 4096).find("\"roots\"") != std::string_view::npos;
}

int JsonDepth(std::string_view bytes, int limit) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  // Leaves the loop as soon as the limit is passed, so the result is at most limit + 1, which is
  // enough for the caller's comparison.
  for (size_t i = 0; i < bytes.size() && deepest <= limit; ++i) {
    char c = bytes[i];
    if (inString) {
      // Steps over the escaped character, so that \" does not end the string and brackets after it
      // are not counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // The text {"a":[{}]} counts 1, 2, 3 and returns 3; brackets that follow one another without
      // nesting do not add up.
      deepest = std::max(deepest, ++depth);
    } else if ((c == '}' || c == ']') && depth > 0) {
      // Closers without an opener are ignored, which keeps the depth from going negative.
      --depth;
    }
  }
  return deepest;
}

ParsedBookmarks ParseChromiumBookmarks(std::string_view bytes, const std::string& sourceName) {
  ParsedBookmarks result;
  result.top.folder = true;
  result.top.title = sourceName;
  // json-glib reads nesting by recursion: a hostile depth would exhaust the stack.
  if (JsonDepth(bytes, kMaxJsonDepth) > kMaxJsonDepth) {
    result.error = "folders nest deeper than " + std::to_string(kMaxFolderDepth) + " levels";
    return result;
  }
  std::unique_ptr<JsonParser, GObjectDeleter> parser(json_parser_new_immutable());
  GError* error = nullptr;
  if (!json_parser_load_from_data(parser.get(), bytes.data(), static_cast<gssize>(bytes.size()),
                                  &error)) {
    result.error = std::string("the file is not valid JSON: ") + error->message;
    g_error_free(error);
    return result;
  }
  // The parser owns the nodes being walked and must outlive the reader; the result keeps copies of
  // the strings.
  ChromiumReader reader(result);
  reader.ReadRoots(json_parser_get_root(parser.get()));
  return result;
}

}  // namespace stashwell::bookmarks
