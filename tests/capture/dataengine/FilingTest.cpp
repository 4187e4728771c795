// Filing a saved page or link into the collection: where the entry goes, the notice every panel
// gets, opened snapshots, and failures that must leave nothing behind.

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "capture/DataEngine.h"
#include "capture/SnapshotFile.h"
#include "collection/CollectionStore.h"
#include "platform/ipc/PanelWire.h"
#include "platform/keys/NodeKey.h"
#include "tests/capture/dataengine/TestPanel.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell::test {
namespace {

// The page that most tests start from and then change in one field. It has non-ASCII text and
// title, a port and a query, so that a loss in any of them shows up in a comparison. url and href
// are equal, as for a page without redirects or fragments.
page::SavedText WebPage() {
  page::SavedText saved;
  saved.status = page::kOk;
  saved.text =
      "<!-- saved from url=(0025)http://www.stashwell.net/ -->\r\n<html>caf\xC3\xA9</html>";
  saved.title = "Caf\xC3\xA9 page";
  saved.url = "https://example.com:8443/a/b.html?q=1";
  saved.href = saved.url;
  return saved;
}

// A copy of a node's fields, so a test can go on using it after the store has changed.
struct Entry {
  int kind = 0;
  std::string parentKey, name, value, link;
};

class FilingTest : public TempHomeTest {
 protected:
  void SetUp() override {
    // As the host does at start-up: notification first, so the store takes every notice.
    ReleaseCollectionStore();
    // A failure here ends the set-up at once, since the notices that the tests wait for need it.
    std::string error;
    ASSERT_TRUE(StartPanelNotification(&error)) << error;
  }
  // Notification stops first, so that no notice can reach a store already released.
  void TearDown() override {
    StopPanelNotification();
    ReleaseCollectionStore();
  }

  // Asked for anew on each call and not kept, because a test may release the store halfway and
  // have it read again.
  CCollectionStore& store() { return GetCollectionStore(); }
  std::string RootKey() {
    std::string key;
    store().GetRootNode()->GetKey(key);
    return key;
  }
  // Empty when no node has the key. parentKey stays empty for a node without a parent, and also
  // when the parent's own key is empty.
  std::optional<Entry> Find(const std::string& key) {
    CStashwellNode* node = nullptr;
    if (!store().FindNode(key, node)) return std::nullopt;
    Entry e;
    e.kind = node->GetKind();
    if (node->GetParent() != nullptr) node->GetParent()->GetKey(e.parentKey);
    node->GetName(e.name);
    node->GetValue(e.value);
    node->GetLink(e.link);
    return e;
  }
  // Kind 1 is a folder. The key is made here and returned, so a test can file into the folder or
  // look for it later.
  std::string AddFolder(const std::string& name) {
    std::string key = NewNodeKey();
    EXPECT_TRUE(store().AddNode(store().GetRootNode(), key, name, "\\" + name, 1));
    return key;
  }
  std::string SnapshotFolder() { return temp_.home() + "Stashwell/"; }
  // Counts whatever lies in the folder, not just .html files, so a leftover temporary file is
  // noticed as well. A folder that does not exist, or a plain file in its place, counts as 0.
  size_t SnapshotCount() {
    std::error_code ignored;
    if (!std::filesystem::is_directory(SnapshotFolder(), ignored)) return 0;
    size_t n = 0;
    // A default-made iterator is the end of the directory.
    for (auto it = std::filesystem::directory_iterator(SnapshotFolder()); it != decltype(it)();
         ++it)
      ++n;
    return n;
  }
  // Runs the main loop without blocking, so the five-second deadline is checked even when no event
  // comes. The condition is asked once more at the end, which makes the return value its latest
  // state.
  static bool RunUntil(const std::function<bool()>& done) {
    gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
    return done();
  }
};

TEST_F(FilingTest, PageWithoutPanelIsTheRootsLastChildAndEveryPanelIsTold) {
  // Gives the root a child already, so that being last differs from being first.
  AddFolder("Older");
  TestPanel otherWindow;  // a panel of another window: registered, not the active one
  SaveOutcome outcome = CDataEngine::FilePage(WebPage(), nullptr);
  ASSERT_TRUE(outcome.saved) << outcome.message;
  EXPECT_TRUE(IsPlainKey(outcome.key));
  EXPECT_EQ(outcome.key.size(), 32u);

  // Looked up before the test itself turns the main loop, so the entry has to be there when
  // FilePage returns.
  auto entry = Find(outcome.key);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, 2);
  EXPECT_EQ(entry->parentKey, RootKey());
  EXPECT_EQ(entry->name, "Caf\xC3\xA9 page");
  EXPECT_EQ(entry->value, "Caf\xC3\xA9 page");
  EXPECT_EQ(entry->link, "https://example.com:8443/a/b.html?q=1");
  std::vector<CStashwellNode*> children;
  store().GetRootNode()->GetChildren(children);
  std::string lastKey;
  children.back()->GetKey(lastKey);
  EXPECT_EQ(lastKey, outcome.key) << "the new entry is the root's last child";

  EXPECT_EQ(ReadFile(SnapshotFolder() + outcome.key + ".html"), EncodeSnapshot(WebPage().text));
  // With no active panel the notice is posted, and it arrives only once the loop runs. The test
  // with a panel expects it without any waiting.
  ASSERT_TRUE(RunUntil([&] { return !otherWindow.received.empty(); })) << "no notice posted";
  const auto& got = otherWindow.received.front();
  EXPECT_EQ(got.message, WM_PANEL_NODE_ADDED);
  // wParam carries the kind of the new entry, 2 for a page.
  EXPECT_EQ(got.wParam, 2);
  EXPECT_EQ(got.notice,
            (PanelNotice{RootKey(), outcome.key, entry->name, entry->name, entry->link}));
  // A panel that merely hears of the entry must not move its selection to it.
  EXPECT_TRUE(otherWindow.selectedAfter.empty());
}

TEST_F(FilingTest, WithAPanelTheEntryGoesToItsTargetFolderAndIsSelected) {
  const std::string folder = AddFolder("Reading");
  TestPanel panel;
  panel.targetFolder = folder;
  struct Row {
    const char* name;
    // FilePage and FileLink have the same signature, so a pointer lets both go through the same
    // checks.
    SaveOutcome (*file)(const page::SavedText&, IActivePanel*);
    int kind;
    std::string value;
    // The files in the folder after this row. Both rows share one home, so the link's 1 is the
    // file that the page row left; the order of the rows matters.
    size_t files;
  } rows[] = {
      {"page", &CDataEngine::FilePage, 2, "Caf\xC3\xA9 page", 1},
      {"link", &CDataEngine::FileLink, 3, "", 1},  // no second file for the link
  };
  for (const Row& row : rows) {
    // One panel serves both rows, so what it took from the row before has to go.
    panel.received.clear();
    panel.selectedAfter.clear();
    SaveOutcome outcome = row.file(WebPage(), &panel);
    ASSERT_TRUE(outcome.saved) << row.name << ": " << outcome.message;
    // The loop is not run between the call and this check, so a notice that was merely posted
    // would not count.
    ASSERT_EQ(panel.received.size(), 1u) << row.name << ": delivered once, synchronously";
    EXPECT_EQ(panel.received[0].message, WM_PANEL_NODE_ADDED) << row.name;
    EXPECT_EQ(panel.received[0].wParam, row.kind) << row.name;
    EXPECT_EQ(panel.received[0].notice,
              (PanelNotice{folder, outcome.key, "Caf\xC3\xA9 page", row.value,
                           "https://example.com:8443/a/b.html?q=1"}))
        << row.name;
    auto entry = Find(outcome.key);
    ASSERT_TRUE(entry) << row.name << ": the notice put it into this process's store";
    EXPECT_EQ(entry->parentKey, folder) << row.name;
    EXPECT_EQ(entry->kind, row.kind) << row.name;
    EXPECT_EQ(entry->value, row.value) << row.name;
    EXPECT_EQ(panel.selectedAfter, std::vector<std::string>{outcome.key}) << row.name;
    EXPECT_EQ(SnapshotCount(), row.files) << row.name;
  }
}

// An older collection whose root folder has no KEY: its key is the empty string everywhere.
TEST_F(FilingTest, ARootWithoutKeyTakesEntriesUnderTheEmptyKey) {
  WriteFile(temp_.home() + "stashwell.xml",
            "<?xml version=\"1.0\"?>\n<FOLDER NAME=\"Stashwell\"></FOLDER>\n");
  // The store may have been loaded already; releasing it makes the next use read the file just
  // written.
  ReleaseCollectionStore();
  // Guards the fixture: if the root got a key on loading, the rows below would test nothing
  // special.
  ASSERT_EQ(RootKey(), "") << "the fixture's root has no KEY";
  TestPanel panel;  // its target folder is the root: ""
  struct Row {
    const char* name;
    IActivePanel* panel;
  } rows[] = {{"no panel", nullptr}, {"panel", &panel}};
  for (const Row& row : rows) {
    panel.received.clear();
    SaveOutcome outcome = CDataEngine::FilePage(WebPage(), row.panel);
    ASSERT_TRUE(outcome.saved) << row.name << ": " << outcome.message;
    auto entry = Find(outcome.key);
    ASSERT_TRUE(entry) << row.name;
    EXPECT_EQ(entry->parentKey, "") << row.name;
    // Covers both rows: without a panel the notice comes through the loop, with one it is there
    // already and the wait ends at once.
    ASSERT_TRUE(RunUntil([&] { return !panel.received.empty(); })) << row.name << ": no notice";
    EXPECT_EQ(panel.received.back().notice.parentKey, "") << row.name;
    EXPECT_EQ(panel.received.back().notice.nodeKey, outcome.key) << row.name;
  }
}

TEST_F(FilingTest, LongTitlesAndAddressesAreCutAlikeInStoreAndNotice) {
  page::SavedText saved = WebPage();
  std::string longTitle;
  for (int i = 0; i < 10000; ++i) longTitle += "\xC3\xA9";  // 20,000 bytes
  saved.title = longTitle;
  // 20 bytes of prefix and 20,000 letters. Single-byte characters can be cut anywhere, so the link
  // fills the limit exactly.
  saved.url = "https://example.com/" + std::string(20000, 'a');
  TestPanel otherWindow;
  SaveOutcome outcome = CDataEngine::FileLink(saved, nullptr);
  ASSERT_TRUE(outcome.saved) << outcome.message;
  auto entry = Find(outcome.key);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, std::string(CutUtf8(longTitle, kMaxNoticeFieldBytes)));
  // Each character takes two bytes, so the name can fill the limit exactly only while that limit
  // is even; with an odd one it would be a byte shorter.
  EXPECT_EQ(entry->name.size(), kMaxNoticeFieldBytes);  // cut between two characters
  EXPECT_EQ(entry->link.size(), kMaxNoticeFieldBytes);
  ASSERT_TRUE(RunUntil([&] { return !otherWindow.received.empty(); }));
  EXPECT_EQ(otherWindow.received[0].notice.name, entry->name);
  EXPECT_EQ(otherWindow.received[0].notice.link, entry->link);
}

// A title of nothing but white space counts as none, yet a real title keeps its outer spaces: "
// Named " is stored unchanged.
TEST_F(FilingTest, UntitledPagesAndLinksAreNamedByTheirAddress) {
  struct Case {
    const char* what;
    bool page;
    const char* title;
    const char* name;
  } cases[] = {
      {"page without title", true, "", "https://example.com:8443/a/b.html?q=1"},
      {"page with a blank title", true, " \t\n", "https://example.com:8443/a/b.html?q=1"},
      {"link without title", false, "", "https://example.com:8443/a/b.html?q=1"},
      {"page with a title", true, " Named ", " Named "},
  };
  for (const Case& c : cases) {
    page::SavedText saved = WebPage();
    saved.title = c.title;
    SaveOutcome outcome =
        c.page ? CDataEngine::FilePage(saved, nullptr) : CDataEngine::FileLink(saved, nullptr);
    ASSERT_TRUE(outcome.saved) << c.what << ": " << outcome.message;
    auto entry = Find(outcome.key);
    ASSERT_TRUE(entry) << c.what;
    EXPECT_EQ(entry->name, c.name) << c.what;
    // A page's value repeats its name; a link's value is empty, so it is not compared here.
    if (c.page) {
      EXPECT_EQ(entry->value, c.name) << c.what;
    }
    EXPECT_EQ(entry->link, saved.url) << c.what;
  }
}

// Each row spoils one thing and must give a message, no entry, no file and no notice. Filing into
// a folder that is gone fails as well, instead of falling back to the root.
TEST_F(FilingTest, FailuresAreReportedAndLeaveNothingBehind) {
  struct Row {
    const char* name;
    std::function<void(page::SavedText&, TestPanel&)> prepare;
    bool withPanel;
    bool link;
  } rows[] = {
      {"page side refused", [](page::SavedText& s, TestPanel&) { s.status = page::kFail; }, false,
       false},
      {"link of a refused page", [](page::SavedText& s, TestPanel&) { s.status = page::kFail; },
       false, true},
      {"link of a local page",
       [](page::SavedText& s, TestPanel&) { s.href = s.url = "file:///tmp/page.html"; }, false,
       true},
      {"snapshot folder cannot be made",
       [this](page::SavedText&, TestPanel&) { WriteFile(temp_.home() + "Stashwell", "a file"); },
       false, false},
      {"panel's folder no longer exists",
       [](page::SavedText&, TestPanel& p) { p.targetFolder = NewNodeKey(); }, true, false},
      {"page not responding", [](page::SavedText& s, TestPanel&) { s.status = page::kAbort; },
       false, false},
  };
  for (const Row& row : rows) {
    // One row puts a plain file where the folder belongs, and the rows after it need that path
    // free again.
    RemoveTree(temp_.home() + "Stashwell");
    TestPanel panel;
    page::SavedText saved = WebPage();
    row.prepare(saved, panel);
    // Counted after the row has been prepared, so a difference can come only from the filing.
    const size_t keys = store().IndexSize();
    SaveOutcome outcome = row.link ? CDataEngine::FileLink(saved, row.withPanel ? &panel : nullptr)
                                   : CDataEngine::FilePage(saved, row.withPanel ? &panel : nullptr);
    EXPECT_FALSE(outcome.saved) << row.name;
    EXPECT_FALSE(outcome.message.empty()) << row.name;
    EXPECT_EQ(store().IndexSize(), keys) << row.name << ": no entry made";
    std::error_code ignored;
    // The folder may be absent, or be the plain file of its row; an empty folder is allowed to
    // remain.
    if (std::filesystem::is_directory(SnapshotFolder(), ignored)) {
      EXPECT_EQ(SnapshotCount(), 0u) << row.name << ": no file left";
    }
    EXPECT_TRUE(panel.selectedAfter.empty()) << row.name;
    EXPECT_TRUE(panel.received.empty()) << row.name << ": nobody was told";
  }
}

TEST_F(FilingTest, AFullDiskLeavesNeitherFileNorEntry) {
  page::SavedText big = WebPage();
  // Well over the 65,536 bytes allowed below, so the write fails partway and not at the start.
  big.text.append(200000, 'x');
  // Loads the store before the fork, so the child inherits it ready and does not have to set it up
  // under the limit.
  GetCollectionStore();
  // In a child, so that the file size limit (standing in for a full disk) binds nothing else;
  // _exit, so that the child writes no collection and leaves the shared tables alone.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Passing the file size limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored the write fails with an error instead, and that error is what FilePage has to
    // handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    const size_t keys = GetCollectionStore().IndexSize();
    SaveOutcome outcome = CDataEngine::FilePage(big, nullptr);
    // A failed EXPECT in the child would not reach the parent's test result, so all conditions are
    // gathered here and handed over as the exit status, 0 for good.
    bool clean = !outcome.saved && !outcome.message.empty() &&
                 GetCollectionStore().IndexSize() == keys && SnapshotCount() == 0;
    _exit(clean ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFEXITED is asked first, because a child ended by a signal has no valid exit status.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the failed write was filed, reported as success, or left a file behind";
  // Parent and child share the file system, so the parent can look for leftovers after the child
  // has gone.
  EXPECT_EQ(SnapshotCount(), 0u);
}

// The opened file's address decides which file is written, not the panel's selection: every row
// must return the key of page, even with another entry selected or none.
TEST_F(FilingTest, AnOpenedSnapshotReplacesOnlyTheSelectedEntrysFile) {
  CStashwellNode* root = store().GetRootNode();
  const std::string page = NewNodeKey(), other = NewNodeKey(), link = NewNodeKey();
  ASSERT_TRUE(store().AddNodeWithLink(root, page, "Kept page", "Kept page", "http://a/", 2));
  ASSERT_TRUE(store().AddNodeWithLink(root, other, "Other", "Other", "http://b/", 2));
  ASSERT_TRUE(store().AddNodeWithLink(root, link, "Link", "", "http://c/", 3));
  const std::string path = *SnapshotPath(temp_.home(), page);
  WriteFile(path, "old");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  page::SavedText opened = WebPage();
  // The fragment belongs to the address but not to the file name, so the entry must be found in
  // spite of it.
  opened.url = opened.href = std::string(uri) + "#note";
  g_free(uri);
  const size_t keys = store().IndexSize();

  // Whatever the panel shows, the marks go back into the opened snapshot's own file, and only
  // there; no entry is added and nobody is told.
  struct Row {
    const char* name;
    std::string selected;
    bool withPanel;
  } rows[] = {
      {"its entry selected", page, true},
      {"no panel", page, false},
      {"another page selected", other, true},
      {"a link selected", link, true},
      {"nothing selected", "", true},
  };
  // Holds known text that must survive every row, above all the one where this entry is selected.
  const std::string otherPath = *SnapshotPath(temp_.home(), other);
  WriteFile(otherPath, "other");
  for (const Row& row : rows) {
    // Put back for each row; otherwise the text written by the row before would let a row pass
    // that wrote nothing.
    WriteFile(path, "old");
    TestPanel panel;
    panel.selected = row.selected;
    SaveOutcome outcome = CDataEngine::FilePage(opened, row.withPanel ? &panel : nullptr);
    ASSERT_TRUE(outcome.saved) << row.name << ": " << outcome.message;
    EXPECT_EQ(outcome.key, page) << row.name;
    EXPECT_EQ(ReadFile(path), EncodeSnapshot(opened.text)) << row.name;
    EXPECT_EQ(ReadFile(otherPath), "other") << row.name;
    EXPECT_EQ(store().IndexSize(), keys) << row.name << ": no new entry";
    EXPECT_TRUE(panel.received.empty()) << row.name << ": no notice";
  }
}

// A local page that is no entry's snapshot is kept like a web page: a new entry with its title
// and address, and a file of its own.
TEST_F(FilingTest, ALocalPageBecomesANewEntry) {
  // A well-formed key with a file in the collection's folder but no entry in the store, so the
  // file's name alone must not make it an opened snapshot.
  const std::string orphan = NewNodeKey();
  WriteFile(*SnapshotPath(temp_.home(), orphan), "no entry has this key");
  gchar* orphanUri = g_filename_to_uri(SnapshotPath(temp_.home(), orphan)->c_str(), nullptr, nullptr);
  struct Row {
    const char* name;
    std::string address;
  } rows[] = {
      {"a page in a local folder", "file:///tmp/notes/page.html"},
      {"a snapshot file whose entry is gone", orphanUri},
  };
  // The row holds its own std::string copy of the address, so the original can be freed before the
  // loop.
  g_free(orphanUri);
  for (const Row& row : rows) {
    page::SavedText saved = WebPage();
    saved.url = saved.href = row.address;
    // Read again for each row, since every row adds an entry.
    const size_t keys = store().IndexSize();
    SaveOutcome outcome = CDataEngine::FilePage(saved, nullptr);
    ASSERT_TRUE(outcome.saved) << row.name << ": " << outcome.message;
    EXPECT_EQ(store().IndexSize(), keys + 1) << row.name;
    std::optional<Entry> entry = Find(outcome.key);
    ASSERT_TRUE(entry) << row.name;
    EXPECT_EQ(entry->kind, 2) << row.name;
    // A page may have a local address as its link, whereas FileLink refuses one.
    EXPECT_EQ(entry->link, row.address) << row.name;
    EXPECT_EQ(entry->name, "Caf\xC3\xA9 page") << row.name;
    EXPECT_EQ(ReadFile(SnapshotFolder() + outcome.key + ".html"), EncodeSnapshot(saved.text))
        << row.name;
    // rfind from position 0 tests that the message starts with these words.
    EXPECT_EQ(outcome.message.rfind("Saved to ", 0), 0u) << row.name << ": " << outcome.message;
  }
}

}  // namespace
}  // namespace stashwell::test
