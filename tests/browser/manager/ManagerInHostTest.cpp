// The helper object inside the real browser: stashwell.so registered into a private registry,
// the browser application under Xvfb with real WebKit views on local pages.

#include "tests/browser/manager/InHostFixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stashwell::test {
namespace {

TEST_F(ManagerInHostTest, FirstWindowGetsTheToolbarOnceAndEveryWindowStartsWithThePanelClosed) {
  BrowserWindow* first = OpenAndLoad();
  EXPECT_EQ(app_->AddonsOf(first)->helperCount(), 1u);
  EXPECT_TRUE(Bands(first).IsShown(CLSID_SearchBand));
  EXPECT_FALSE(Bands(first).IsShown(CLSID_StashwellBand));
  ASSERT_NE(Collection(), "") << "the first-run save wrote the collection";
  EXPECT_EQ(Collection().find("ShowToolBar"), std::string::npos) << Collection();

  // The reader opens the panel and hides the toolbar; a new window follows the browser's memory
  // for the toolbar and starts with the panel closed.
  ASSERT_EQ(Bands(first).Show(CLSID_StashwellBand, true), S_OK);
  ASSERT_EQ(Bands(first).Show(CLSID_SearchBand, false), S_OK);
  EXPECT_TRUE(Bands(first).IsShown(CLSID_StashwellBand));
  BrowserWindow* second = OpenAndLoad();
  EXPECT_FALSE(Bands(second).IsShown(CLSID_StashwellBand));
  EXPECT_FALSE(Bands(second).IsShown(CLSID_SearchBand));
  EXPECT_TRUE(Bands(first).IsShown(CLSID_StashwellBand)) << "other windows keep their panel";
}

// The real executable, as a reader starts it: its add-on joins the panel notification of the
// user's browser processes (its socket in the runtime folder is the sign).
TEST_F(ManagerInHostTest, TheAddonJoinsPanelNotificationInEveryBrowserProcess) {
  const std::string page = temp_.root() + "/page.html";
  const char* argv[] = {STASHWELL_EXECUTABLE, page.c_str(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                            nullptr, nullptr, &pid, &error))
      << error->message;
  const std::string suffix = "." + std::to_string(pid) + ".sock";
  auto joined = [&] {
    bool found = false;
    if (GDir* dir = g_dir_open((temp_.runtime() + "/stashwell").c_str(), 0, nullptr)) {
      while (const gchar* name = g_dir_read_name(dir))
        found = found || g_str_has_suffix(name, suffix.c_str());
      g_dir_close(dir);
    }
    return found;
  };
  EXPECT_TRUE(WaitUntil(joined)) << "no panel socket of the browser process in " << temp_.runtime();
  kill(pid, SIGTERM);
  int status = 0;
  EXPECT_TRUE(WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  g_spawn_close_pid(pid);
}

TEST_F(ManagerInHostTest, TheToolbarShownOnTheFirstRunFormatsTheLivePage) {
  BrowserWindow* window = OpenAndLoad();
  ASSERT_TRUE(Bands(window).IsShown(CLSID_SearchBand));
  GtkWidget* bold =
      FindByTooltip(GTK_WIDGET(window->toolbarArea().gobj()), "Bold the selection text (Ctrl+B)");
  ASSERT_NE(bold, nullptr) << "the Quillo toolbar's buttons are in the toolbar area";
  ASSERT_EQ(Evaluate(window,
                     "getSelection().selectAllChildren(document.body); "
                     "getSelection().toString().length > 0"),
            "true");
  g_signal_emit_by_name(bold, "clicked");
  EXPECT_TRUE(WaitUntil(
      [&] { return Evaluate(window, "document.body.innerHTML.includes('<b>')") == "true"; }, 5000))
      << Evaluate(window, "document.body.innerHTML");
}

// Whether some label or editable text under `root` reads `text`.
bool ShowsText(GtkWidget* root, const std::string& text) {
  if (GTK_IS_LABEL(root) && text == gtk_label_get_text(GTK_LABEL(root))) return true;
  if (GTK_IS_EDITABLE(root) && text == gtk_editable_get_text(GTK_EDITABLE(root))) return true;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (ShowsText(child, text)) return true;
  }
  return false;
}

// The snapshot files in the collection's folder.
std::vector<std::string> Snapshots(const std::string& home) {
  std::vector<std::string> files;
  if (GDir* dir = g_dir_open((home + "Stashwell").c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(dir))
      if (g_str_has_suffix(name, ".html")) files.push_back(home + "Stashwell/" + name);
    g_dir_close(dir);
  }
  return files;
}

TEST_F(ManagerInHostTest, TheToolbarOpensThePanelAndSavesThePageIntoIt) {
  PageServer server("<html><head><title>t</title></head><body>served page</body></html>");
  BrowserWindow* window = OpenAndLoad(server.Url("/article"));
  GtkWidget* toolbar = GTK_WIDGET(window->toolbarArea().gobj());
  GtkWidget* panelButton = FindByTooltip(toolbar, "Stashwell");
  GtkWidget* save = FindByTooltip(toolbar, "Save as html file format");
  ASSERT_TRUE(panelButton && save);
  g_signal_emit_by_name(panelButton, "clicked");
  ASSERT_TRUE(WaitUntil([&] { return Bands(window).IsShown(CLSID_StashwellBand); }, 5000));
  GtkWidget* panel = GTK_WIDGET(window->explorerArea().gobj());
  ASSERT_TRUE(WaitUntil([&] { return ShowsText(panel, "Stashwell"); }, 5000))
      << "the panel shows the collection's root";

  g_signal_emit_by_name(save, "clicked");
  ASSERT_TRUE(WaitUntil([&] { return Snapshots(temp_.home()).size() == 1; }, 5000));
  const std::string snapshot = ReadFile(Snapshots(temp_.home())[0]);
  ASSERT_GT(snapshot.size(), 2u);
  EXPECT_EQ(snapshot.substr(0, 2), std::string("\xFF\xFE")) << "UTF-16 with its byte-order mark";
  // The panel of this window hears of the new entry and shows it under its title.
  EXPECT_TRUE(WaitUntil([&] { return ShowsText(panel, "t"); }, 5000));
}

TEST_F(ManagerInHostTest, ThePageSideRunsInEveryWindowsWebProcessAndNoteImagesLoadOnTheFirstPage) {
  BrowserWindow* first = OpenAndLoad();
  BrowserWindow* second = OpenAndLoad();
  for (BrowserWindow* window : {first, second}) {
    auto info = Describe(window);
    ASSERT_TRUE(info) << "no page-side module answered in the web process of this window";
    EXPECT_EQ(info->status, page::kOk);
    EXPECT_NE(info->id, 0u);
    EXPECT_EQ(info->href, "file://" + temp_.root() + "/page.html");
    // The image was requested while the window's first page loaded.
    EXPECT_EQ(Evaluate(window,
                       "var i = document.getElementById('note'); i.complete && i.naturalWidth > 0"),
              "true");
  }
}

}  // namespace
}  // namespace stashwell::test
