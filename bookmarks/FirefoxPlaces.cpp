/*
 * Reads a Firefox database by way of a temporary copy and rebuilds the folder tree from its flat
 * rows. ReadFirefoxPlaces makes the PrivateCopy, opens it with SQLite and gives the connection to
 * PlacesTree. Load has to succeed before Build may run: it stores the rows and groups their
 * indexes by parent id, and Build then descends from the root through those groups. Both report a
 * refusal through the error of the shared ParsedBookmarks.
 */
#include "bookmarks/FirefoxPlaces.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace stashwell::bookmarks {
namespace {

struct Row {
  int64_t id = 0;
  int type = 0;
  std::string title;
  std::string url;
  std::string guid;
};

// A private folder holding a copy of the database and its log; removed with everything in it.
class PrivateCopy {
 public:
  // A constructor cannot return failure, so an empty path() stands for it: either no temporary
  // folder could be made or the database was not copied.
  explicit PrivateCopy(const std::string& path) {
    gchar* dir = g_dir_make_tmp("stashwell-places-XXXXXX", nullptr);
    if (dir == nullptr) return;
    folder_ = dir;
    g_free(dir);
    copy_ = folder_ + "/places.sqlite";
    if (!Copy(path, copy_)) {
      copy_.clear();
      return;
    }
    // Recent changes may still be in the log beside it; without it the copy is only older.
    for (const char* suffix : {"-wal"})
      if (g_file_test((path + suffix).c_str(), G_FILE_TEST_IS_REGULAR)) Copy(path + suffix, copy_ + suffix);
  }
  ~PrivateCopy() {
    if (folder_.empty()) return;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) g_unlink((copy_ + suffix).c_str());
    g_rmdir(folder_.c_str());
  }
  const std::string& path() const { return copy_; }

 private:
  static bool Copy(const std::string& from, const std::string& to) {
    GFile* source = g_file_new_for_path(from.c_str());
    GFile* target = g_file_new_for_path(to.c_str());
    gboolean done = g_file_copy(source, target, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr,
                                nullptr);
    g_object_unref(source);
    g_object_unref(target);
    return done;
  }

  std::string folder_;
  std::string copy_;
};

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The LEFT JOIN keeps folders and separators, which have no matching address row. Sorting by
// parent and position means each group of children is already in display order when Load appends
// to it; the id settles equal positions.
constexpr char kQuery[] =
    "SELECT b.id, b.type, b.parent, b.position, b.title, p.url, b.guid "
    "FROM moz_bookmarks b LEFT JOIN moz_places p ON b.fk = p.id ORDER BY b.parent, b.position, b.id";

// The text has to be fetched before its length, because fetching may convert the value to UTF-8
// and the byte count must be that of the converted text. NULL becomes an empty string.
std::string Text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                         : std::string();
}

// Holds the rows once and refers to them by index, since pointers into `rows_` would break
// whenever it grows.
class PlacesTree {
 public:
  explicit PlacesTree(ParsedBookmarks& result) : result_(result) {}

  // Reads every row; false with the reason set when the file is not a bookmarks database.
  bool Load(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, kQuery, -1, &raw, nullptr) != SQLITE_OK) {
      result_.error = std::string("not a Firefox bookmarks database (") + sqlite3_errmsg(db) + ")";
      return false;
    }
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(raw);
    int step;
    // The loop ends both at the last row and on a read error; the check of `step` after it tells
    // the two apart.
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
      Row row{sqlite3_column_int64(raw, 0), sqlite3_column_int(raw, 1), Text(raw, 4), Text(raw, 5),
              Text(raw, 6)};
      if (std::string problem = TitleProblem(row.title); !problem.empty()) {
        result_.error = problem;
        return false;
      }
      const int64_t parent = sqlite3_column_int64(raw, 2);
      // The first row with parent 0 becomes the root. Zero also marks "none found yet", which is
      // what the check after the loop relies on.
      if (parent == 0 && root_ == 0) root_ = row.id;
      // Has to come before the row is appended: the current size is the index the row is about to
      // get.
      children_[parent].push_back(rows_.size());
      rows_.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) {
      result_.error = std::string("the database cannot be read (") + sqlite3_errmsg(db) + ")";
      return false;
    }
    if (root_ == 0) {
      result_.error = "not a Firefox bookmarks database (it has no bookmarks root)";
      return false;
    }
    return true;
  }

  void Build() {
    // Marks the root as seen, so a row that leads back to it is not entered again.
    visited_.insert(root_);
    for (size_t index : children_[root_]) {
      const Row& row = rows_[index];
      // Only folders directly under the root are taken. The tags folder is left out here, and with
      // it everything below it, since Fill never starts there.
      if (row.type != 2 || row.guid == "tags________") continue;
      visited_.insert(row.id);
      Fill(*result_.top.AddFolder(RootName(row)), row.id, 1);
      if (!result_.ok()) return;
    }
  }

 private:
  // The built-in folders are recognised by guid and get fixed names whatever title the row holds;
  // other folders keep their own cleaned title.
  static std::string RootName(const Row& row) {
    if (row.guid == "menu________") return "Bookmarks Menu";
    if (row.guid == "toolbar_____") return "Bookmarks Toolbar";
    if (row.guid == "unfiled_____") return "Other Bookmarks";
    if (row.guid == "mobile______") return "Mobile Bookmarks";
    return row.title.empty() ? "Bookmarks" : CleanTitle(row.title);
  }

  void Fill(BookmarkItem& folder, int64_t id, int depth) {
    // The folders under the root start at 1, so level 200 is filled and level 201 refuses the
    // file.
    if (depth > kMaxFolderDepth) {
      result_.error = "folders nest deeper than " + std::to_string(kMaxFolderDepth) + " levels";
      return;
    }
    auto found = children_.find(id);
    if (found == children_.end()) return;
    for (size_t index : found->second) {
      if (!result_.ok()) return;
      const Row& row = rows_[index];
      // insert() reports false for an id met before, so no id enters the tree twice and the
      // recursion must end.
      if (!visited_.insert(row.id).second) continue;  // a damaged file that loops
      switch (row.type) {
        case 1:
          AddCheckedLink(folder, CleanTitle(row.title), row.url, result_.skipped);
          break;
        case 2:
          // The folder is added before its rows are looked up, so an empty one is kept.
          Fill(*folder.AddFolder(CleanTitle(row.title)), row.id, depth + 1);
          break;
        case 3:
          ++result_.skipped["separators"];
          break;
        default:
          ++result_.skipped["entries of unknown kinds"];
      }
    }
  }

  ParsedBookmarks& result_;
  std::vector<Row> rows_;
  std::map<int64_t, std::vector<size_t>> children_;  // parent id -> rows in order
  std::set<int64_t> visited_;
  int64_t root_ = 0;
};

}  // namespace

bool LooksLikeSqlite(std::string_view bytes) {
  // The length is given because the 16-byte header ends in a zero byte, at which a plain literal
  // would be cut to 15.
  return bytes.substr(0, 16) == std::string_view("SQLite format 3\0", 16);
}

ParsedBookmarks ReadFirefoxPlaces(const std::string& path, const std::string& sourceName) {
  ParsedBookmarks result;
  result.top.folder = true;
  result.top.title = sourceName;
  PrivateCopy copy(path);
  if (copy.path().empty()) {
    result.error = "the database could not be copied for reading";
    return result;
  }
  sqlite3* raw = nullptr;
  // Writing is allowed so that SQLite can set up the files it needs to read the copied log.
  // Without the create flag a missing file is an error, not a new database.
  int opened = sqlite3_open_v2(copy.path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // Takes the handle before the result is checked, since a failed open can leave one to close.
  // Being declared after `copy`, it closes the database before the copied files are removed.
  std::unique_ptr<sqlite3, DatabaseCloser> db(raw);
  if (opened != SQLITE_OK) {
    result.error = std::string("the database cannot be opened (") + sqlite3_errstr(opened) + ")";
    return result;
  }
  // The copy is ours alone; a database still locked by something else answers at once.
  sqlite3_busy_timeout(raw, 0);
  PlacesTree tree(result);
  if (tree.Load(raw)) tree.Build();
  return result;
}

}  // namespace stashwell::bookmarks
