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
      FindByTooltip(GTK_WIDGET(window->toolbarArea().gobj()), "Bold the selection text");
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
