// Bookmarks and the real browser: an import made by `stashwell --import` or through the File
// menu's command window reaches the panel open in this browser process and the store of another
// running process; the window follows the command's progress and tells its outcome in words; File
// ▸ Export finds the folder selected in the window's panel and exports that folder alone.

#include "host/BookmarkMenu.h"
#include "host/BookmarkMenuWindow.h"
#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "platform/com/WindowHandle.h"
#include "tests/browser/manager/InBrowserFixture.h"
#include "tests/browser/notification/HelperProcess.h"
#include "tests/support/TestEnvironment.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace stashwell {
namespace {

using host::BookmarkMenuWindow;
using host::BrowserWindow;
using test::WaitUntil;

constexpr const char* kCollection = R"(<?xml version="1.0" encoding="UTF-8"?>
<FOLDER KEY="00000000000000000000000000000001" NAME="Stashwell">
  <FOLDER KEY="f0000000000000000000000000000001" NAME="Reading" VALUE="\Reading">
    <LINK KEY="c0000000000000000000000000000001" NAME="Inside" VALUE="" LINK="https://inside.example/"/>
  </FOLDER>
  <LINK KEY="c0000000000000000000000000000002" NAME="Outside" VALUE="" LINK="https://outside.example/"/>
</FOLDER>
)";

std::string Fixture(const std::string& name) { return std::string(BOOKMARK_FIXTURES) + "/" + name; }

// Every descendant of `widget` (itself included) that `match` accepts, in tree order.
void FindWidgets(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match,
                 std::vector<GtkWidget*>& found) {
  if (match(widget)) found.push_back(widget);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    FindWidgets(child, match, found);
  }
}

class BookmarksInBrowserTest : public test::InBrowserTest {
 protected:
  void SetUp() override {
    unsetenv("STASHWELL_FAVORITES");
    test::WriteFile(temp_.home() + "stashwell.xml", kCollection);
    ASSERT_NO_FATAL_FAILURE(RegisterModule(STASHWELL_MODULE_PATH));
    StartBrowser();
    window_ = app_->OpenWindow("about:blank");
    host::BandHost& bands = app_->AddonsOf(window_)->bands();
    ASSERT_EQ(bands.Show(CLSID_StashwellBand, true), S_OK);
    HWND panel = nullptr;
    IDeskBand* band = bands.Find(CLSID_StashwellBand);
    ASSERT_TRUE(band != nullptr && SUCCEEDED(band->GetWindow(&panel)) && panel != nullptr);
    panel_ = WidgetFromHwnd(panel);
    std::vector<GtkWidget*> trees;
    FindWidgets(
        panel_, [](GtkWidget* w) { return GTK_IS_LIST_VIEW(w); }, trees);
    ASSERT_EQ(trees.size(), 1u);
    tree_ = trees[0];
    ASSERT_TRUE(WaitUntil([&] { return RowLabelled("Reading") != nullptr; }));
  }

  // The panel row whose label starts with `prefix`; null when the panel shows none.
  GtkTreeListRow* RowLabelled(const std::string& prefix) {
    std::vector<GtkWidget*> labels;
    FindWidgets(
        tree_, [](GtkWidget* w) { return GTK_IS_LABEL(w); }, labels);
    for (GtkWidget* label : labels) {
      if (std::string(gtk_label_get_text(GTK_LABEL(label))).rfind(prefix, 0) != 0) continue;
      GtkWidget* expander = gtk_widget_get_ancestor(label, GTK_TYPE_TREE_EXPANDER);
      if (expander != nullptr) return gtk_tree_expander_get_list_row(GTK_TREE_EXPANDER(expander));
    }
    return nullptr;
  }

  void Select(GtkTreeListRow* row) {
    ASSERT_NE(row, nullptr);
    GtkSingleSelection* selection =
        GTK_SINGLE_SELECTION(gtk_list_view_get_model(GTK_LIST_VIEW(tree_)));
    gtk_single_selection_set_selected(selection, gtk_tree_list_row_get_position(row));
  }

  // Runs `args` in the File menu's command window until it has finished; every fraction its bar
  // showed goes into `fractions`.
  BookmarkMenuWindow* RunInWindow(const std::vector<std::string>& args,
                                  std::set<double>* fractions = nullptr) {
    BookmarkMenuWindow* window =
        BookmarkMenuWindow::Run(window_, "Bookmarks", "Working", STASHWELL_EXECUTABLE, args);
    EXPECT_TRUE(WaitUntil([&] {
      if (fractions != nullptr) fractions->insert(window->fraction());
      return window->finished();
    }));
    return window;
  }

  BrowserWindow* window_ = nullptr;
  GtkWidget* panel_ = nullptr;
  GtkWidget* tree_ = nullptr;
};

// The importing process is never the one whose panel is looked at: this browser's panel and the
// store of a helper process both learn of it through the notices.
TEST_F(BookmarksInBrowserTest, AnImportByEitherWayReachesThePanelHereAndAnotherProcess) {
  test::HelperProcess other(temp_.root() + "/helper.err");
  ASSERT_EQ(other.Call({"start"}).rfind("ok", 0), 0u);
  const std::string otherPanel = other.Ok({"panel"});
  ASSERT_EQ(other.Ok({"register", otherPanel}), "1");
  other.Ok({"load"});

  struct Way {
    const char* name;
    std::function<void(const std::string& file)> import;
    const char* file;
    const char* folder;  // the new top folder, without its date
    const char* child;   // a folder inside it
  };
  const std::vector<Way> ways{
      {"stashwell --import",
       [](const std::string& file) {
         // As from a terminal while the browser runs: its main loop goes on meanwhile.
         const char* argv[] = {STASHWELL_EXECUTABLE, "--import", file.c_str(), nullptr};
         GSubprocess* child = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, nullptr);
         ASSERT_NE(child, nullptr);
         EXPECT_TRUE(WaitUntil([&] { return g_subprocess_get_identifier(child) == nullptr; }));
         g_subprocess_wait(child, nullptr, nullptr);
         EXPECT_TRUE(g_subprocess_get_successful(child));
         g_object_unref(child);
       },
       "netscape.html", "Bookmarks from netscape.html ", "Bookmarks bar"},
      {"the File menu's command window",
       [this](const std::string& file) {
         std::set<double> fractions;
         BookmarkMenuWindow* window = RunInWindow({"--import", file, "--progress"}, &fractions);
         EXPECT_TRUE(window->succeeded()) << window->text();
         EXPECT_NE(window->text().find("Imported 5 folders and 3 links."), std::string::npos)
             << window->text();
         EXPECT_NE(window->text().find("Left out:"), std::string::npos) << window->text();
         EXPECT_EQ(window->fraction(), 1.0);
         EXPECT_TRUE(fractions.count(0.0) > 0) << "the first progress line: nothing added yet";
         window->hide();
       },
       "Bookmarks.json", "Chromium bookmarks ", "Mobile bookmarks"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.import(Fixture(way.file));
    GtkTreeListRow* top = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (top = RowLabelled(way.folder)) != nullptr; }))
        << "the panel of this process shows no new folder";
    gtk_tree_list_row_set_expanded(top, TRUE);
    EXPECT_TRUE(WaitUntil([&] { return RowLabelled(way.child) != nullptr; }))
        << "the new folder opens onto what was imported into it";
    EXPECT_TRUE(WaitUntil([&] {
      return other.Ok({"dump"}).find(std::string(":") + way.folder) != std::string::npos;
    })) << other.Ok({"dump"});
  }
  other.Quit();
}

// A refused file leaves the collection as it was and says why, in words and without the program's
// name in front; a command that cannot start says so too.
TEST_F(BookmarksInBrowserTest, TheCommandWindowTellsAFailureInWords) {
  const std::string notBookmarks = temp_.root() + "/notes.txt";
  test::WriteFile(notBookmarks, "just some notes\n");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Row> rows{
      {"not a bookmarks file",
       {"--import", notBookmarks, "--progress"},
       "Nothing was imported from"},
      {"a missing file",
       {"--import", temp_.root() + "/none.html", "--progress"},
       "Nothing was imported"},
      {"an export to a folder that is not there",
       {"--export", temp_.root() + "/no/such/folder/out.html"},
       "Nothing was exported to"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BookmarkMenuWindow* window = RunInWindow(row.args);
    EXPECT_FALSE(window->succeeded());
    EXPECT_EQ(window->text().rfind(row.says, 0), 0u) << window->text();
    window->hide();
  }
  EXPECT_EQ(test::ReadFile(temp_.home() + "stashwell.xml").find("Bookmarks from"),
            std::string::npos);

  BookmarkMenuWindow* missing = BookmarkMenuWindow::Run(
      window_, "Bookmarks", "Working", temp_.root() + "/no-such-program", {"--export", "x"});
  ASSERT_TRUE(missing->finished());
  EXPECT_FALSE(missing->succeeded());
  EXPECT_EQ(missing->text().rfind("The command could not be started", 0), 0u) << missing->text();
  missing->hide();
}

TEST_F(BookmarksInBrowserTest, ExportOffersTheFolderSelectedInThePanel) {
  EXPECT_EQ(host::SelectedPanelFolder(*app_.get(), window_), std::nullopt)
      << "nothing selected: only the whole collection";
  Select(RowLabelled("Stashwell"));
  EXPECT_EQ(host::SelectedPanelFolder(*app_.get(), window_), std::nullopt) << "the root";

  for (const char* select : {"Reading", "Outside"}) {
    SCOPED_TRACE(select);
    Select(RowLabelled(select));
    auto folder = host::SelectedPanelFolder(*app_.get(), window_);
    if (std::string(select) == "Outside") {
      EXPECT_EQ(folder, std::nullopt) << "a link at the root belongs to the root";
      continue;
    }
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->key, "f0000000000000000000000000000001");
    EXPECT_EQ(folder->name, "Reading");
    const std::string out = temp_.root() + "/reading.html";
    BookmarkMenuWindow* window = RunInWindow({"--export", out, "--folder", folder->key});
    EXPECT_TRUE(window->succeeded()) << window->text();
    window->hide();
    const std::string exported = test::ReadFile(out);
    EXPECT_NE(exported.find("https://inside.example/"), std::string::npos) << exported;
    EXPECT_EQ(exported.find("https://outside.example/"), std::string::npos) << exported;
  }
  // A page or link inside a folder offers the folder holding it.
  gtk_tree_list_row_set_expanded(RowLabelled("Reading"), TRUE);
  ASSERT_TRUE(WaitUntil([&] { return RowLabelled("Inside") != nullptr; }));
  Select(RowLabelled("Inside"));
  auto holding = host::SelectedPanelFolder(*app_.get(), window_);
  ASSERT_TRUE(holding.has_value());
  EXPECT_EQ(holding->name, "Reading");
}

}  // namespace
}  // namespace stashwell
