// The real browser with stashwell.so when the disk refuses the collection: the window says so at
// once in its banner, Save Link and Save Page show no entry, and quitting asks first.
//
// How the disk is made to refuse, also for root (for whom a read-only folder is no obstacle):
// - the journal's name is taken by a folder before the browser starts: nothing can be recorded;
// - a file size limit (RLIMIT_FSIZE at the journal's present size, SIGXFSZ ignored, so the write
//   fails with EFBIG) while the browser runs, standing in for a disk that fills up. It binds this
//   test process only, and it is lifted again before the test ends. A change goes to the
//   journal's shared front first and reaches the file a moment later, so the first change after
//   the disk filled up is made and kept (the banner then tells); the saves after it are refused.

#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "platform/paths/Directories.h"
#include "tests/browser/manager/InHostFixture.h"
#include "tests/support/FileSizeLimit.h"

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <vector>

namespace stashwell::test {
namespace {

// Whether some label or editable text under `root` contains `text`.
bool ShowsTextContaining(GtkWidget* root, const std::string& text) {
  if (GTK_IS_LABEL(root) &&
      std::string(gtk_label_get_text(GTK_LABEL(root))).find(text) != std::string::npos)
    return true;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (ShowsTextContaining(child, text)) return true;
  }
  return false;
}

// Empties every label under `root` that contains `text` (the toolbar's last message).
void ClearTextContaining(GtkWidget* root, const std::string& text) {
  if (GTK_IS_LABEL(root) &&
      std::string(gtk_label_get_text(GTK_LABEL(root))).find(text) != std::string::npos)
    gtk_label_set_text(GTK_LABEL(root), "");
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child))
    ClearTextContaining(child, text);
}

// How many entries named `name` a process starting now would read (the file and its journal).
size_t EntriesOnDiskNamed(const std::string& name) {
  CCollectionStore store(CollectionDirectory());
  store.LoadReadOnly();
  auto journal = CollectionJournal::OpenReadOnly(CollectionDirectory());
  ReplayJournal(store, journal.get());
  size_t count = 0;
  std::function<void(CStashwellNode*)> walk = [&](CStashwellNode* node) {
    std::string text;
    node->GetName(text);
    if (text == name) ++count;
    std::vector<CStashwellNode*> children;
    node->GetChildren(children);
    for (CStashwellNode* child : children) walk(child);
  };
  if (CStashwellNode* root = store.GetRootNode()) walk(root);
  return count;
}

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class WriteProblemInHostTest : public ManagerInHostTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(RegisterModule(STASHWELL_MODULE_PATH)); }
  // A test that stopped early leaves the problem standing: its windows go without the question.
  void TearDown() override {
    if (app_) {
      for (BrowserWindow* window : std::vector<BrowserWindow*>(app_->windows()))
        window->CloseWithoutAsking();
    }
    ManagerInHostTest::TearDown();
  }
  std::string Journal() const { return temp_.home() + "stashwell.journal"; }
  std::vector<std::string> Snapshots() const {
    std::vector<std::string> files;
    if (GDir* dir = g_dir_open((temp_.home() + "Stashwell").c_str(), 0, nullptr)) {
      while (const gchar* name = g_dir_read_name(dir)) files.push_back(name);
      g_dir_close(dir);
    }
    return files;
  }
  // Presses a toolbar button of `window`.
  void Press(BrowserWindow* window, const std::string& tooltip) {
    GtkWidget* button = FindByTooltip(GTK_WIDGET(window->toolbarArea().gobj()), tooltip);
    ASSERT_NE(button, nullptr) << tooltip;
    g_signal_emit_by_name(button, "clicked");
  }
  GtkWidget* Panel(BrowserWindow* window) {
    EXPECT_EQ(Bands(window).Show(CLSID_StashwellBand, true), S_OK);
    GtkWidget* panel = GTK_WIDGET(window->explorerArea().gobj());
    EXPECT_TRUE(WaitUntil([&] { return ShowsTextContaining(panel, "Stashwell"); }, 5000));
    return panel;
  }
  bool BannerSays(BrowserWindow* window, const std::string& words) {
    return window->problemBanner().get_reveal_child() &&
           window->standingProblem().find(words) != std::string::npos &&
           std::string(window->problemBanner().label().get_text()) == window->standingProblem();
  }
};

// Each way the disk refuses runs in a process of its own (the add-on keeps one journal per
// process).
struct RefusalRow {
  const char* name;
  bool journalIsFolder;  // from the start; else the disk fills up while the browser runs
  const char* why;
};

void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.name; }

class SavesWhileRefusedTest : public WriteProblemInHostTest,
                              public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(SavesWhileRefusedTest, TheWindowTellsAtOnceAndTheSavesShowNoEntry) {
  const RefusalRow& row = GetParam();
  if (row.journalIsFolder) g_mkdir_with_parents(Journal().c_str(), 0700);
  StartBrowser();
  PageServer server([](const std::string& path) {
    return "<html><head><title>Page" + path.substr(1) + "</title></head><body>x</body></html>";
  });
  BrowserWindow* window = OpenAndLoad(server.Url("/refused"));
  BrowserWindow* other = OpenAndLoad(server.Url("/other"));
  GtkWidget* panel = Panel(window);
  GtkWidget* toolbar = GTK_WIDGET(window->toolbarArea().gobj());
  if (!row.journalIsFolder) {
    ASSERT_GT(SizeOf(Journal()), 0) << "the journal is there while all is well";
    EXPECT_EQ(window->standingProblem(), "");
    EXPECT_FALSE(window->problemBanner().get_reveal_child());
  }
  std::unique_ptr<FileSizeLimit> limit;
  if (!row.journalIsFolder) {
    limit = std::make_unique<FileSizeLimit>(SizeOf(Journal()));
    // The change that runs into the full disk is kept, and the window tells at once.
    Press(other, "Save the link information");
    EXPECT_TRUE(WaitUntil([&] { return ShowsTextContaining(panel, "Pageother"); }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return BannerSays(window, row.why); }, 5000))
        << window->standingProblem();
  }

  for (const char* save : {"Save the link information", "Save as html file format"}) {
    SCOPED_TRACE(save);
    // The toolbar tells the failure under its button once the save is over (for a page, its
    // snapshot file may be the first write refused).
    ClearTextContaining(toolbar, "be written");
    Press(window, save);
    ASSERT_TRUE(WaitUntil([&] { return ShowsTextContaining(toolbar, "be written"); }, 10000));
    EXPECT_TRUE(BannerSays(window, row.why)) << window->standingProblem();
    EXPECT_TRUE(BannerSays(other, row.why)) << "every window of the process says so";
    EXPECT_FALSE(ShowsTextContaining(panel, "Pagerefused")) << "no entry shows in the panel";
    EXPECT_TRUE(Snapshots().empty()) << "no snapshot file stays";
  }
  if (limit) limit->Lift();
  if (row.journalIsFolder) g_rmdir(Journal().c_str());

  // Mended: the next save goes through, and the banners go away.
  Press(window, "Save the link information");
  EXPECT_TRUE(WaitUntil([&] { return ShowsTextContaining(panel, "Pagerefused"); }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return !window->problemBanner().get_reveal_child(); }, 2000));
  EXPECT_EQ(other->standingProblem(), "");
  // What the next process reads (the file and the journal) holds that one entry only.
  EXPECT_EQ(EntriesOnDiskNamed("Pagerefused"), 1u) << "only the save made after mending";
  if (!row.journalIsFolder) {
    EXPECT_EQ(EntriesOnDiskNamed("Pageother"), 1u) << "and the change kept while it was full";
  }
  CloseBrowser();
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SavesWhileRefusedTest,
    ::testing::Values(RefusalRow{"JournalNameIsAFolder", true, "cannot be written ("},
                      RefusalRow{"DiskFillsUp", false, "cannot be written (File too large)"}),
    [](const ::testing::TestParamInfo<RefusalRow>& row) { return std::string(row.param.name); });

struct QuitRow {
  const char* name;
  int windows;
  bool byMenu;  // File > Quit; else the last window is closed
};

void PrintTo(const QuitRow& row, std::ostream* out) { *out << row.name; }

class QuitWhileRefusedTest : public WriteProblemInHostTest,
                             public ::testing::WithParamInterface<QuitRow> {};

TEST_P(QuitWhileRefusedTest, QuittingAsksFirstAndCancelKeepsEverything) {
  const QuitRow& row = GetParam();
  g_mkdir_with_parents(Journal().c_str(), 0700);
  StartBrowser();
  for (int i = 0; i < row.windows; ++i) OpenAndLoad("about:blank");
  ASSERT_TRUE(WaitUntil([&] { return !app_->windows().front()->standingProblem().empty(); }));
  for (auto response : {Gtk::ResponseType::CANCEL, Gtk::ResponseType::ACCEPT}) {
    if (row.byMenu)
      app_->activate_action("quit");
    else
      app_->windows().front()->close();
    ASSERT_TRUE(WaitUntil([&] { return app_->quitQuestion() != nullptr; }, 2000));
    Gtk::MessageDialog* question = app_->quitQuestion();
    EXPECT_TRUE(question->get_visible());
    EXPECT_EQ(std::string(question->property_text().get_value()),
              "The collection cannot be written. Quit anyway?");
    EXPECT_NE(
        std::string(question->property_secondary_text().get_value()).find("cannot be written ("),
        std::string::npos)
        << "and why";
    EXPECT_EQ(app_->windows().size(), static_cast<size_t>(row.windows)) << "nothing closed yet";
    question->response(response);
    ASSERT_TRUE(WaitUntil([&] { return app_->quitQuestion() == nullptr; }, 2000));
    if (response == Gtk::ResponseType::CANCEL) {
      WaitUntil([] { return false; }, 200);
      EXPECT_EQ(app_->windows().size(), static_cast<size_t>(row.windows)) << "Cancel keeps them";
      for (BrowserWindow* window : app_->windows()) EXPECT_TRUE(window->get_visible());
    } else {
      EXPECT_TRUE(WaitUntil([&] { return app_->windows().empty(); }, 5000)) << "Quit closes them";
    }
  }
  CloseBrowser();
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitWhileRefusedTest,
                         ::testing::Values(QuitRow{"FileQuit", 2, true},
                                           QuitRow{"LastWindowClosed", 1, false}),
                         [](const ::testing::TestParamInfo<QuitRow>& row) {
                           return std::string(row.param.name);
                         });

// A second window closed while the problem stands asks nothing: the browser goes on.
TEST_F(WriteProblemInHostTest, ClosingAWindowThatIsNotTheLastAsksNothing) {
  g_mkdir_with_parents(Journal().c_str(), 0700);
  StartBrowser();
  BrowserWindow* first = OpenAndLoad("about:blank");
  OpenAndLoad("about:blank");
  ASSERT_TRUE(WaitUntil([&] { return !first->standingProblem().empty(); }));
  first->close();
  EXPECT_TRUE(WaitUntil([&] { return app_->windows().size() == 1; }, 5000));
  EXPECT_EQ(app_->quitQuestion(), nullptr);
  app_->windows().front()->CloseWithoutAsking();
  EXPECT_TRUE(WaitUntil([&] { return app_->windows().empty(); }, 5000));
  CloseBrowser();
}

TEST_F(WriteProblemInHostTest, ASignalEndsTheBrowserWithoutAsking) {
  g_mkdir_with_parents(Journal().c_str(), 0700);
  StartBrowser();
  OpenAndLoad("about:blank");
  ASSERT_TRUE(WaitUntil([&] { return !app_->windows().front()->standingProblem().empty(); }));
  kill(getpid(), SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return app_->windows().empty(); }, 5000));
  EXPECT_EQ(app_->quitQuestion(), nullptr);
  CloseBrowser();
}

}  // namespace
}  // namespace stashwell::test
