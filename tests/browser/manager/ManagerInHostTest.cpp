// The helper object inside the real browser: stashwell.so registered into a private registry,
// the browser application under Xvfb with real WebKit views on local pages.

#include "host/AddonModule.h"
#include "host/BrowserApplication.h"
#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "tests/support/TestEnvironment.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace stashwell {
namespace {

using host::BrowserApplication;
using host::BrowserWindow;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
  const gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

class ManagerInHostTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    std::string error;
    auto module = host::AddonModule::Load(STASHWELL_MODULE_PATH, &error);
    ASSERT_TRUE(module) << error;
    ASSERT_EQ(module->Register(), S_OK);
    module.reset();
    test::WriteFile(temp_.root() + "/page.html", "<html><head><title>t</title></head><body>page</body></html>");
    app_ = BrowserApplication::create();
    ASSERT_TRUE(app_->register_application());
  }
  void TearDown() override {
    if (!app_) return;
    // Closing takes the add-ons down (OnQuit, bands closed, helpers unsited) and hides the window.
    for (auto* window : std::vector<BrowserWindow*>(app_->windows())) window->close();
    // A closed window is deleted, or at least hidden.
    EXPECT_TRUE(WaitUntil([&] {
      const auto& left = app_->windows();
      return std::none_of(left.begin(), left.end(), [](BrowserWindow* w) { return w->get_visible(); });
    }));
    app_->addons().UnloadModules();
    app_.reset();
  }

  BrowserWindow* OpenAndLoad() {
    BrowserWindow* window = app_->OpenWindow("file://" + temp_.root() + "/page.html");
    EXPECT_TRUE(WaitUntil([&] {
      return !webkit_web_view_is_loading(window->webView()) && webkit_web_view_get_uri(window->webView());
    }));
    return window;
  }
  host::BandHost& Bands(BrowserWindow* window) { return app_->AddonsOf(window)->bands(); }
  std::string Collection() { return test::ReadFile(temp_.home() + "stashwell.xml"); }

  Glib::RefPtr<BrowserApplication> app_;
};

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

}  // namespace
}  // namespace stashwell
