// The helper object inside the real browser: stashwell.so registered into a private registry,
// the browser application under Xvfb with real WebKit views on local pages.

#include "tests/browser/manager/InHostFixture.h"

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

TEST_F(ManagerInHostTest, TheAddonJoinsPanelNotificationBeforeItReadsTheCollection) {
  OpenAndLoad();
  // The add-on's own copy of the notifier runs inside stashwell.so: its socket is the sign.
  const std::string suffix = "." + std::to_string(getpid()) + ".sock";
  bool found = false;
  GDir* dir = g_dir_open((temp_.runtime() + "/stashwell").c_str(), 0, nullptr);
  ASSERT_NE(dir, nullptr);
  while (const gchar* name = g_dir_read_name(dir))
    found = found || g_str_has_suffix(name, suffix.c_str());
  g_dir_close(dir);
  EXPECT_TRUE(found) << "no panel socket of this process in " << temp_.runtime();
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
