// stashwell-tree, run as a user runs it: prints the collection of STASHWELL_HOME and writes
// nothing.

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "collection/CollectionJournal.h"
#include "platform/text/Utf16.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

// Runs the tool with the test's environment; its standard output, or the failure.
std::string RunTreePrinter(int& status, const char* option = nullptr) {
  // The list ends at the first null, so leaving out the option runs the tool with no arguments.
  // The casts are there because GLib takes non-const strings.
  gchar* argv[] = {const_cast<gchar*>(STASHWELL_TREE_TOOL), const_cast<gchar*>(option), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  GError* error = nullptr;
  // Set first, so that a tool that could not be started does not look like one that ended with 0.
  status = -1;
  // The null environment makes the child inherit the test's own. Without a search flag the tool is
  // started from the path given, not looked up in PATH. The status is the raw wait status, so
  // callers compare it with 0 and not with particular exit codes.
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status,
                    &error)) {
    // The message belongs to the error, so it is copied before the error is freed.
    std::string message = error->message;
    g_error_free(error);
    return "spawn failed: " + message;
  }
  // Standard error is captured too but dropped, which keeps it out of the text the tests compare.
  std::string text = out != nullptr ? out : "";
  g_free(out);
  g_free(err);
  return text;
}

TEST(TreePrinter, PrintsTheCollectionAsAnIndentedTree) {
  test::TempHome home;
  // Three levels deep, with a link after the nested folder, so the indentation has to go back from
  // four spaces to two.
  const std::string document =
      "<FOLDER KEY=\"root\" NAME=\"Top\"><FOLDER KEY=\"f\" NAME=\"Reading\">"
      "<HTML KEY=\"p\" NAME=\"A page\" VALUE=\"v\" LINK=\"https://example.org/a\"/></FOLDER>"
      "<LINK KEY=\"l\" NAME=\"A link\" LINK=\"https://example.org/b\"/></FOLDER>";
  test::WriteFile(home.home() + "stashwell.xml", document);
  int status = 0;
  std::string out = RunTreePrinter(status);
  EXPECT_EQ(status, 0) << out;
  // Searched for rather than compared whole, so other lines may stand around the tree. A level
  // adds two spaces, and folders have no address after their key.
  EXPECT_NE(out.find("FOLDER \"Top\" [root]\n"
                     "  FOLDER \"Reading\" [f]\n"
                     "    HTML \"A page\" [p] https://example.org/a\n"
                     "  LINK \"A link\" [l] https://example.org/b\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(test::ReadFile(home.home() + "stashwell.xml"), document) << "the tool never writes";
}

int EntriesIn(const std::string& folder) {
  // A folder that cannot be opened counts as 0 entries. GLib leaves out "." and "..", so an empty
  // folder gives 0 as well.
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  int entries = 0;
  while (dir != nullptr && g_dir_read_name(dir) != nullptr) ++entries;
  if (dir != nullptr) g_dir_close(dir);
  return entries;
}

TEST(TreePrinter, LeavesAMissingOrUnreadableCollectionAlone) {
  test::TempHome home;
  int status = -1;
  std::string out = RunTreePrinter(status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("No collection yet"), std::string::npos) << out;
  EXPECT_EQ(EntriesIn(home.home()), 0) << "nothing is created";

  // Cut off inside a tag, so it cannot be parsed.
  test::WriteFile(home.home() + "stashwell.xml", "<FOLDER KEY=\"r\"><HTML");
  out = RunTreePrinter(status);
  EXPECT_NE(status, 0) << out;
  EXPECT_EQ(test::ReadFile(home.home() + "stashwell.xml"), "<FOLDER KEY=\"r\"><HTML")
      << "neither moved aside nor replaced";
  EXPECT_EQ(EntriesIn(home.home()), 1) << "no file kept aside, no folder made";
}

// The bytes of a snapshot file: FF FE, then the text as UTF-16 little-endian.
std::string SnapshotBytes(const std::string& text) {
  // Going through UTF-16 units first means a character above U+FFFF is written as its two
  // surrogates.
  const std::u16string units = Utf8ToUtf16(text);
  std::string bytes = "\xFF\xFE";
  for (char16_t u : units) {
    // Low byte first: U+202E becomes 2E 20.
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

std::string Snapshot(const std::string& title, const std::string& address) {
  // Title and address are put in as they stand, so a caller that wants an ampersand in the page
  // has to pass it as &amp;.
  return SnapshotBytes("<!-- saved from url=(0025)http://www.stashwell.net/ -->\r\n"
                       "<!DOCTYPE html><base href=\"" + address + "\"><html><head><style>p{}</style>"
                       "<title>" + title + "</title></head><body><p>text</p></body></html>");
}

// Every file below `folder` with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  // Keyed by path, so two of these maps can be compared directly whatever order the folders were
  // read in.
  std::map<std::string, std::string> files;
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string dir = pending.back();
    pending.pop_back();
    GDir* handle = g_dir_open(dir.c_str(), 0, nullptr);
    // The condition also covers a folder that did not open: its null handle ends the loop at once.
    while (const gchar* name = handle != nullptr ? g_dir_read_name(handle) : nullptr) {
      const std::string path = dir + "/" + name;
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
        pending.push_back(path);
      else
        files[path] = test::ReadFile(path);
    }
    if (handle != nullptr) g_dir_close(handle);
  }
  return files;
}

TEST(TreePrinter, OrphansListsSnapshotFilesNoEntryNamesWithTheirTitleAndAddress) {
  test::TempHome home;
  const std::string snapshots = home.home() + "Stashwell/";
  test::WriteFile(home.home() + "stashwell.xml",
                  "<FOLDER KEY=\"root\" NAME=\"Top\"><HTML KEY=\"kept\" NAME=\"Kept\" VALUE=\"v\" "
                  "LINK=\"https://example.org/kept\"/></FOLDER>");
  {
    // An entry the file does not hold yet: only the journal names its snapshot.
    std::string error;
    // Opened in a scope of its own, so this writer is closed before the tool runs.
    auto journal = CollectionJournal::Open(home.home(), &error);
    ASSERT_NE(journal, nullptr) << error;
    CollectionChange added{ChangeType::kAdded, NODE_HTML, "root", "journalled", "Journalled", "v",
                           "https://example.org/j"};
    // Append returns the change's number, and 0 means it failed.
    ASSERT_NE(journal->Append(added, &error), 0u) << error;
    journal->Flush();
  }
  test::WriteFile(snapshots + "kept.html", Snapshot("Kept", "https://example.org/kept"));
  test::WriteFile(snapshots + "journalled.html", Snapshot("Journalled", "https://example.org/j"));
  // The doubled space, the line break and the entities are there to be tidied: the listing shows
  // "A lost & found page" and a plain & in the address.
  test::WriteFile(snapshots + "lost.html",
                  Snapshot("A  lost &amp; found\n page", "https://example.org/lost?a=1&amp;b=2"));
  // This file and the next two must stay out of the listing: one lacks the UTF-16 byte order mark,
  // one the "saved from" line, and one the .html ending.
  test::WriteFile(snapshots + "notes.html", "<html><title>plain UTF-8, not a snapshot</title>");
  test::WriteFile(snapshots + "odd.html", SnapshotBytes("<html><title>no mark line</title>"));
  test::WriteFile(snapshots + "readme.txt", Snapshot("Not named as a snapshot", "x"));
  // A name and a title that try to forge a line of the listing or to hide what follows (the
  // HTML parser already makes the escape character U+FFFD; the reversal mark is escaped).
  test::WriteFile(snapshots + "evil\n  \"forged.html\" title \"x.html",
                  Snapshot("\x1b[2Jgone\xE2\x80\xAEtxt.exe", "https://example.org/evil"));
  // Taken once all files are in place, from the root of the temporary home, so a change outside
  // the snapshot folder would show too.
  const std::map<std::string, std::string> before = FilesBelow(home.root());

  int status = -1;
  const std::string out = RunTreePrinter(status, "--orphans");
  EXPECT_EQ(status, 0) << out;
  // Compared whole, so an extra line fails the test. In the name, the line break turns into \x0A
  // and quotes get a backslash, which keeps the entry on one line. The reversal mark U+202E is
  // written as its three bytes E2 80 AE, while U+FFFD is printed as it is.
  EXPECT_EQ(out,
            "Snapshot files no entry names, in " + snapshots + ":\n"
            "  \"evil\\x0A  \\\"forged.html\\\" title \\\"x.html\" title \"\xEF\xBF\xBD[2Jgone\\xE2\\x80\\xAEtxt.exe\" "
            "address \"https://example.org/evil\"\n"
            "  \"lost.html\" title \"A lost & found page\" address \"https://example.org/lost?a=1&b=2\"\n"
            "2 snapshot files without an entry.\n");
  EXPECT_EQ(FilesBelow(home.root()), before) << "the tool never writes, moves or removes a file";

  // With both orphans gone, five files remain: two that have entries and three that are no
  // snapshots, so the listing must be empty.
  test::RemoveTree(snapshots + "lost.html");
  test::RemoveTree(snapshots + "evil\n  \"forged.html\" title \"x.html");
  EXPECT_EQ(RunTreePrinter(status, "--orphans"),
            "No snapshot file without an entry in " + snapshots + "\n");
  EXPECT_EQ(status, 0);
  // The comma runs the tool first and then reads the status it set.
  EXPECT_NE((RunTreePrinter(status, "--bogus"), status), 0) << "an unknown option is refused";
}

}  // namespace
}  // namespace stashwell
