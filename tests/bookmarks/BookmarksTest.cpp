// Bookmarks of other browsers: each file format read from a fixture shaped like the real thing,
// hostile files refused whole, the collection untouched by a refused file, an export that imports
// back into the same tree, and the notices the panels get for an import.

#include <glib.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "bookmarks/BookmarkExport.h"
#include "bookmarks/BookmarkFile.h"
#include "bookmarks/BookmarkImport.h"
#include "browser/PanelNotification.h"
#include "collection/CollectionStore.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell::bookmarks {
namespace {

// Passed to each ReadBookmarkFile call in place of today's date, so the name of the top folder can
// be written out in the expected trees.
constexpr char kDate[] = "2024-05-01";

// The tree as indented lines: "F name" for a folder, "L name <address>" for a link.
void PrintItem(const BookmarkItem& item, int depth, std::string& out) {
  // Children are printed in their stored order, two spaces deeper per level, so comparing two
  // printed trees also compares order and nesting.
  out += std::string(static_cast<size_t>(depth) * 2, ' ');
  out += item.folder ? "F " + item.title + "\n" : "L " + item.title + " <" + item.address + ">\n";
  for (const auto& child : item.children) PrintItem(*child, depth + 1, out);
}
std::string Print(const BookmarkItem& item) {
  std::string out;
  PrintItem(item, 0, out);
  return out;
}

// The same lines for a folder of the collection.
void PrintNode(CStashwellNode& node, int depth, std::string& out) {
  // The format must stay the same as PrintItem's: one expected string is held against both the
  // parsed tree and the stored one. Whatever is not a folder prints as "L", a saved page included.
  std::string name, link;
  node.GetName(name);
  node.GetLink(link);
  out += std::string(static_cast<size_t>(depth) * 2, ' ');
  out += node.IsFolder() ? "F " + name + "\n" : "L " + name + " <" + link + ">\n";
  std::vector<CStashwellNode*> children;
  node.GetChildren(children);
  for (CStashwellNode* child : children) PrintNode(*child, depth + 1, out);
}
std::string PrintFolder(CCollectionStore& store, const std::string& key) {
  CStashwellNode* node = nullptr;
  // A missing folder gives a text instead of ending the test, so the caller's comparison fails and
  // shows what was found.
  if (!store.FindNode(key, node)) return "(missing)";
  std::string out;
  PrintNode(*node, 0, out);
  return out;
}

std::string Fixture(const std::string& name) { return std::string(BOOKMARK_FIXTURES) + "/" + name; }

// A SQLite database at `path` made from SQL text; fails the test on error.
void MakeDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // ASSERT_EQ leaves only this helper; the calling test goes on and fails at its own checks.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  // sqlite3_exec runs all the statements in `sql` one after another and stops at the first error.
  // The message it may allocate is freed only after the expectation has printed it.
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  // Reserving first matters for the nested inputs: 100,000 pieces of 40 bytes make the JSON one
  // about 4 MB.
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class BookmarksTest : public test::TempHomeTest {
 protected:
  // Runs after each test, even one ended early by an assertion, so that neither the running
  // notices nor the process's shared store reach the next test. Tests with a store of their own
  // pass through here too.
  void TearDown() override {
    StopPanelNotification();
    ReleaseCollectionStore();
  }
  std::string Temp(const std::string& name) const { return temp_.root() + "/" + name; }
  std::string PlacesFixture() {
    std::string path = Temp("places.sqlite");
    // The database is built from SQL text on each call, so a test may lock or change it without
    // touching the fixture.
    MakeDatabase(path, test::ReadFile(Fixture("places.sql")));
    return path;
  }
};

TEST_F(BookmarksTest, ReadsEachFormatWithFoldersOrderAndSkippedKinds) {
  struct Row {
    const char* name;
    // A function rather than a path, so that the Firefox database is made only when its row is
    // reached.
    std::function<std::string()> file;
    std::string tree;
    SkipCounts skipped;
  } rows[] = {
      {"Netscape bookmark file", [] { return Fixture("netscape.html"); },
       "F Bookmarks from netscape.html 2024-05-01\n"
       "  F Bookmarks bar\n"
       "    L Example & Co <https://example.org/>\n"
       "    F Über Straße 日本\n"
       "      L FTP <ftp://ftp.example.org/x>\n"
       "    L Local <file:///tmp/a.html>\n"
       "  L Last <http://last.example/>\n",
       {{"addresses other than http, https, ftp and file", 1},
        {"separators", 1},
        {"smart folders (saved searches)", 1}}},
      {"Chromium-family Bookmarks", [] { return Fixture("Bookmarks.json"); },
       "F Chromium bookmarks 2024-05-01\n"
       "  F Bookmarks bar\n"
       "    L Café & Crème <https://cafe.example/menu?a=1&b=2>\n"
       "    F Reading\n"
       "      L Новости <http://news.example/>\n"
       "      F Empty\n"
       "    L ftp://files.example/pub/ <ftp://files.example/pub/>\n"
       "  F Other bookmarks\n"
       "  F Mobile bookmarks\n",
       {{"addresses other than http, https, ftp and file", 2}}},
      {"Firefox places.sqlite", [this] { return PlacesFixture(); },
       "F Firefox bookmarks 2024-05-01\n"
       "  F Bookmarks Menu\n"
       "    L Mozilla <https://www.mozilla.org/>\n"
       "    F Reisen 旅行\n"
       "      L Zürich <https://zürich.example/straße>\n"
       "  F Bookmarks Toolbar\n"
       "    L Toolbar link <http://toolbar.example/>\n"
       "  F Other Bookmarks\n"
       "    L Notes <file:///home/reader/notes.html>\n"
       "  F Mobile Bookmarks\n",
       {{"addresses other than http, https, ftp and file", 1},
        {"separators", 1},
        {"smart folders (saved searches)", 1}}},
  };
  for (const Row& row : rows) {
    // Three comparisons use the same expected tree: the parsed file, the store right after the
    // import, and a second store that loads the saved document. The first that fails tells whether
    // reading, importing or saving lost something.
    ParsedBookmarks parsed = ReadBookmarkFile(row.file(), kDate);
    ASSERT_TRUE(parsed.ok()) << row.name << ": " << parsed.error;
    EXPECT_EQ(Print(parsed.top), row.tree) << row.name;
    EXPECT_EQ(parsed.skipped, row.skipped) << row.name;

    CCollectionStore store(temp_.home());
    ImportOutcome outcome = ImportIntoCollection(store, parsed);
    ASSERT_TRUE(outcome.ok()) << row.name << ": " << outcome.error;
    // The rows share one home folder; the key returned by the import picks out this row's folder,
    // whatever earlier rows left there.
    EXPECT_EQ(PrintFolder(store, outcome.topKey), row.tree) << row.name;
    // The counts leave out the top folder: Bookmarks.json gives 5 folders and 3 links, though its
    // printed tree has 6 folder lines.
    const TreeCounts counts = CountBelow(parsed.top);
    EXPECT_EQ(outcome.folders, counts.folders) << row.name;
    EXPECT_EQ(outcome.links, counts.links) << row.name;
    // Saved: a store reading the file again finds the same folder.
    CCollectionStore again(temp_.home());
    again.Load();
    EXPECT_EQ(PrintFolder(again, outcome.topKey), row.tree) << row.name;
  }
}

TEST_F(BookmarksTest, RefusesHostileFilesWholeAndLeavesTheCollectionAlone) {
  // Most of the 100,000 arrays are never closed. The row expects the message about depth, not the
  // one about invalid JSON, so the limit has to strike on the way down, before the unbalanced end
  // matters.
  const std::string deepJson = "{\"roots\": {\"other\": " +
                               Repeat("{\"type\":\"folder\",\"name\":\"x\",\"children\":[", 100000) +
                               "]}}";
  // 10 * 1024 * 1024 is 10485760, the number the HTML row looks for in the message; change both
  // together.
  const std::string longTitle(10 * 1024 * 1024, 'T');
  struct Row {
    const char* name;
    // Returns the path to read, which need not be the one given: the missing-file row adds a
    // suffix and writes nothing.
    std::function<std::string(const std::string& path)> write;  // writes the file at path
    const char* why;                                             // part of the message
  } rows[] = {
      {"JSON name of the wrong type",
       [](const std::string& p) {
         test::WriteFile(p, R"({"roots": {"bookmark_bar": {"type": "folder", "name": 7,
                                "children": []}}})");
         return p;
       },
       "roots.bookmark_bar.name is not a string"},
      {"JSON children not an array",
       [](const std::string& p) {
         // The faulty folder comes after a sound link, hence index 1 in the expected message. The
         // link must not be imported either, since a file is taken whole or not at all.
         test::WriteFile(p, R"({"roots": {"other": {"type": "folder", "name": "o",
           "children": [{"type": "url", "name": "a", "url": "http://a/"},
                        {"type": "folder", "name": "f", "children": {"x": 1}}]}}})");
         return p;
       },
       "roots.other.children[1].children is missing or not an array"},
      {"JSON roots not an object",
       [](const std::string& p) { return test::WriteFile(p, R"({"roots": []})"), p; },
       "\"roots\" is missing or not an object"},
      {"truncated JSON",
       [](const std::string& p) {
         // The comma operator writes the file first and then yields `p` as the result.
         return test::WriteFile(p, R"({"roots": {"other": {"type": "folder", "chil)"), p;
       },
       "not valid JSON"},
      {"JSON nested 100,000 deep", [&](const std::string& p) { return test::WriteFile(p, deepJson), p; },
       "nest deeper than"},
      {"HTML nested 100,000 deep",
       [](const std::string& p) {
         test::WriteFile(p, "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n" +
                                Repeat("<DT><H3>x</H3><DL><p>\n", 100000));
         return p;
       },
       "nests its elements deeper than"},
      {"HTML with a 10 MB title",
       [&](const std::string& p) {
         // The sound link "fine" stands before the oversized title, so a reader that kept what it
         // had met so far would be caught by the checks below.
         test::WriteFile(p, "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n"
                            "<DT><A HREF=\"http://ok.example/\">fine</A>\n<DT><A HREF=\"http://a/\">" +
                                longTitle + "</A>\n</DL>");
         return p;
       },
       "a title of 10485760 bytes is longer than"},
      {"JSON with a 10 MB title",
       [&](const std::string& p) {
         test::WriteFile(p, "{\"roots\": {\"other\": {\"type\": \"folder\", \"name\": \"" +
                                longTitle + "\", \"children\": []}}}");
         return p;
       },
       "roots.other.name is too long"},
      {"SQLite file that is not Firefox's",
       [](const std::string& p) {
         // A well-formed database that lacks Firefox's tables: the refusal has to come from its
         // content, not from SQLite failing to open it.
         MakeDatabase(p, "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"
                         "INSERT INTO notes (text) VALUES ('hello');");
         return p;
       },
       "not a Firefox bookmarks database"},
      {"damaged SQLite file",
       [](const std::string& p) {
         // The length 16 keeps the zero byte that ends SQLite's header; built from the bare
         // literal, the string would stop after 15 characters. The file is thus taken for SQLite
         // and fails on what follows the header.
         return test::WriteFile(p, std::string("SQLite format 3\0", 16) + std::string(600, 'x')), p;
       },
       "database"},
      {"neither format", [](const std::string& p) { return test::WriteFile(p, "just text\n"), p; },
       "neither a bookmarks HTML file"},
      {"empty file", [](const std::string& p) { return test::WriteFile(p, ""), p; },
       "neither a bookmarks HTML file"},
      {"missing file", [](const std::string& p) { return p + ".missing"; }, "does not exist"},
  };
  CCollectionStore store(temp_.home());
  store.Load();
  // Saving once before the loop puts the document on disk in the store's own form, so `before` is
  // a real baseline for the comparison by bytes.
  ASSERT_TRUE(store.Save());
  const std::string before = test::ReadFile(store.DocumentPath());
  const std::size_t indexed = store.IndexSize();
  int n = 0;
  for (const Row& row : rows) {
    // Each row gets a file of its own, hostile-0, hostile-1 and so on; a database row must not
    // open what an earlier row wrote.
    const std::string path = row.write(Temp("hostile-" + std::to_string(n++)));
    ParsedBookmarks parsed = ReadBookmarkFile(path, kDate);
    ASSERT_FALSE(parsed.ok()) << row.name;
    EXPECT_NE(parsed.error.find(row.why), std::string::npos) << row.name << ": " << parsed.error;
    // The failed result is handed on deliberately: the import itself has to refuse it, without
    // relying on its caller to look at ok() first.
    ImportOutcome outcome = ImportIntoCollection(store, parsed);
    EXPECT_FALSE(outcome.ok()) << row.name;
    EXPECT_NE(DescribeOutcome(outcome).find("Nothing was imported"), std::string::npos);
    // The index shows the collection in memory and the document the one on disk; a refused file
    // may change neither.
    EXPECT_EQ(store.IndexSize(), indexed) << row.name;
    EXPECT_EQ(test::ReadFile(store.DocumentPath()), before) << row.name;
  }
}

TEST_F(BookmarksTest, ALockedFirefoxDatabaseIsReadFromACopyAndLeftAsItWas) {
  const std::string path = PlacesFixture();
  const std::string original = test::ReadFile(path);
  // Firefox holds its database with an exclusive lock while it runs.
  sqlite3* firefox = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &firefox), SQLITE_OK);
  // The open transaction holds the exclusive lock until the ROLLBACK below, so the read in between
  // meets a database that other connections cannot read. The update is never committed.
  ASSERT_EQ(sqlite3_exec(firefox,
                         "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                         "UPDATE moz_bookmarks SET lastModified = 1 WHERE id = 10;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ParsedBookmarks parsed = ReadBookmarkFile(path, kDate);
  // EXPECT rather than ASSERT, so that the rollback and the close still run when the read fails.
  EXPECT_TRUE(parsed.ok()) << parsed.error;
  // The four are Mozilla, Zürich, Toolbar link and Notes, as in the Firefox tree of the format
  // test.
  EXPECT_EQ(CountBelow(parsed.top).links, 4u);
  sqlite3_exec(firefox, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(firefox);
  // Compared only after the rollback and the close, when the pending update is gone: a difference
  // now would mean that the file itself was written to.
  EXPECT_EQ(test::ReadFile(path), original);
}

TEST_F(BookmarksTest, AnExportImportsBackIntoTheSameTree) {
  CCollectionStore store(temp_.home());
  ImportOutcome first = ImportIntoCollection(store, ReadBookmarkFile(Fixture("Bookmarks.json"), kDate));
  ASSERT_TRUE(first.ok()) << first.error;
  // Names and addresses that HTML must escape, and a saved page, which leaves as its address.
  CStashwellNode* top = nullptr;
  ASSERT_TRUE(store.FindNode(first.topKey, top));
  // The name holds a literal "&amp;": unless its ampersand is escaped again on export, it comes
  // back as a plain "&". The quotes in the address would end the HREF attribute early if written
  // as they are.
  ASSERT_TRUE(store.AddNodeWithLink(top, "k1", "<b>\"Tom & Jerry\"</b> &amp;", "",
                                    "https://q.example/?a=\"1\"&b=<2>", NODE_LINK));
  ASSERT_TRUE(store.AddNodeWithLink(top, "k2", "Saved page", "Saved page",
                                    "https://saved.example/article", NODE_HTML));
  // Taken after both nodes were added and before the export, as this is what the second import is
  // measured against.
  std::string exported = PrintFolder(store, first.topKey);
  // The saved page comes back as a link to where it was saved from.
  const std::string page = "L Saved page <https://saved.example/article>\n";
  ASSERT_NE(exported.find(page), std::string::npos) << exported;

  const std::string file = Temp("out/bookmarks.html");
  // The target already exists, so the export also has to replace an older file.
  test::WriteFile(file, "an older export");
  // ExportBookmarks returns the reason for a failure; an empty string means success.
  ASSERT_EQ(ExportBookmarks(store, first.topKey, file), "");
  ParsedBookmarks back = ReadBookmarkFile(file, kDate);
  ASSERT_TRUE(back.ok()) << back.error;
  ImportOutcome second = ImportIntoCollection(store, back);
  ASSERT_TRUE(second.ok()) << second.error;
  // The same tree below a top folder named after the new source.
  std::string expected = exported.substr(exported.find('\n') + 1);
  std::string imported = PrintFolder(store, second.topKey);
  // The first lines differ by design, "Chromium bookmarks" against "Bookmarks from
  // bookmarks.html", so both trees are compared from their second line on.
  EXPECT_EQ(imported.substr(imported.find('\n') + 1), expected);
  EXPECT_EQ(imported.substr(0, imported.find('\n')), "F Bookmarks from bookmarks.html 2024-05-01");
  // The whole collection exports too; a folder that is not there does not.
  EXPECT_EQ(ExportBookmarks(store, "", Temp("all.html")), "");
  EXPECT_NE(test::ReadFile(Temp("all.html")).find("<H3>Reading</H3>"), std::string::npos);
  EXPECT_NE(ExportBookmarks(store, "no-such-key", Temp("none.html")), "");
  EXPECT_TRUE(test::ReadFile(Temp("none.html")).empty());
}

TEST_F(BookmarksTest, EveryPanelIsToldOfEachImportedEntryInOrder) {
  struct Recorder : IPanelNoticeReceiver {
    std::vector<std::string> added;
    int32_t OnPanelMessage(uint32_t message, int32_t, int32_t, const PanelNotice& n) override {
      // Only added nodes are recorded; other messages are answered with 0 and ignored. A folder
      // has no link and shows as "name <>".
      if (message == WM_PANEL_NODE_ADDED) added.push_back(n.name + " <" + n.link + ">");
      return 0;
    }
  } panel;
  std::string error;
  ASSERT_TRUE(StartPanelNotification(&error)) << error;
  PanelWindow window = CreatePanelWindow(&panel);
  ASSERT_EQ(RegisterPanelWindow(window), 1);
  // The import goes into the process's shared store here, not a local one; TearDown releases it.
  CCollectionStore& store = GetCollectionStore();
  std::vector<std::size_t> progress;
  // Progress is kept as whole percentages, so the last value is 100 only if the final call reports
  // `done` equal to `total`.
  ImportOutcome outcome = ImportIntoCollection(
      store, ReadBookmarkFile(Fixture("netscape.html"), kDate),
      [&](std::size_t done, std::size_t total) { progress.push_back(done * 100 / total); });
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  // Posted notices reach a panel from the main loop.
  for (int i = 0; i < 100 && panel.added.size() < 7; ++i) g_main_context_iteration(nullptr, FALSE);
  // Seven notices for three folders and four links, each folder ahead of its content. The entries
  // that the reader skipped in this file cause none.
  const std::vector<std::string> expected{
      "Bookmarks from netscape.html 2024-05-01 <>", "Bookmarks bar <>",
      "Example & Co <https://example.org/>",        "Über Straße 日本 <>",
      "FTP <ftp://ftp.example.org/x>",              "Local <file:///tmp/a.html>",
      "Last <http://last.example/>"};
  EXPECT_EQ(panel.added, expected);
  EXPECT_EQ(progress.back(), 100u);
  // The window is unregistered and destroyed while `panel`, which it was created with, is still in
  // scope.
  UnregisterPanelWindow(window);
  DestroyPanelWindow(window);
}

}  // namespace
}  // namespace stashwell::bookmarks
