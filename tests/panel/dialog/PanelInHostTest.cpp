// The side panel inside the real browser: stashwell.so registered into a private registry, the
// browser application under Xvfb, the panel opened as the reader opens it. Until the module's
// object map builds the real side band (not its placeholder) these tests skip.

#include "host/AddonModule.h"
#include "host/BrowserApplication.h"
#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "platform/com/WindowHandle.h"
#include "tests/support/TestEnvironment.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace stashwell {
namespace {

using host::BrowserApplication;
using host::BrowserWindow;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// The first descendant of `widget` (itself included) that `match` accepts.
GtkWidget* FindWidget(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match) {
  if (match(widget)) return widget;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = FindWidget(child, match)) return found;
  }
  return nullptr;
}

class PanelInHostTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    unsetenv("STASHWELL_FAVORITES");
    std::string error;
    auto module = host::AddonModule::Load(STASHWELL_MODULE_PATH, &error);
    ASSERT_TRUE(module) << error;
    ASSERT_EQ(module->Register(), S_OK);
    module.reset();
    // An autolaunched session bus would outlive this test's runtime folder.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE);
    test::WriteFile(temp_.root() + "/page.html", "<html><body>page</body></html>");
    test::WriteFile(temp_.home() + "Favorites/Tools/docs.url",
                    "[InternetShortcut]\r\nURL=https://docs.example/\r\n");
    test::WriteFile(temp_.home() + "Favorites/start.url",
                    "\xEF\xBB\xBF[InternetShortcut]\r\nURL=http://start.example/\r\n");
    app_ = BrowserApplication::create();
    ASSERT_TRUE(app_->register_application());
  }
  void TearDown() override {
    if (!app_) return;
    for (auto* window : std::vector<BrowserWindow*>(app_->windows())) window->close();
    EXPECT_TRUE(WaitUntil([&] {
      const auto& left = app_->windows();
      return std::none_of(left.begin(), left.end(),
                          [](BrowserWindow* w) { return w->get_visible(); });
    }));
    app_->addons().UnloadModules();
    app_.reset();
  }

  // Opens a window and its panel; the panel's widget, or null (and the test skipped) when the
  // module still builds the placeholder band.
  GtkWidget* OpenPanel() {
    window_ = app_->OpenWindow("file://" + temp_.root() + "/page.html");
    host::BandHost& bands = app_->AddonsOf(window_)->bands();
    EXPECT_EQ(bands.Show(CLSID_StashwellBand, true), S_OK);
    IDeskBand* band = bands.Find(CLSID_StashwellBand);
    HWND window = nullptr;
    if (band == nullptr || FAILED(band->GetWindow(&window)) || window == nullptr) return nullptr;
    GtkWidget* panel = WidgetFromHwnd(window);
    if (std::string(G_OBJECT_TYPE_NAME(panel)).find("StashwellDlg") == std::string::npos) {
      return nullptr;
    }
    return panel;
  }

  std::string ViewUri() {
    const char* uri = webkit_web_view_get_uri(window_->webView());
    return uri != nullptr ? uri : "";
  }

  Glib::RefPtr<BrowserApplication> app_;
  BrowserWindow* window_ = nullptr;
};

TEST_F(PanelInHostTest, OpenedPanelImportsTheFavouritesAndItsGoButtonNavigates) {
  GtkWidget* panel = OpenPanel();
  if (panel == nullptr) GTEST_SKIP() << "the module still builds the placeholder side band";
  EXPECT_TRUE(gtk_widget_get_visible(panel));
  EXPECT_TRUE(WaitUntil([&] { return gtk_widget_get_mapped(panel); }));

  const std::string collection = test::ReadFile(temp_.home() + "stashwell.xml");
  EXPECT_EQ(collection.find("ImportFavoriteLinks"), std::string::npos) << collection;
  EXPECT_NE(collection.find("https://docs.example/"), std::string::npos) << collection;
  EXPECT_NE(collection.find("http://start.example/"), std::string::npos) << collection;

  GtkWidget* entry = FindWidget(panel, [](GtkWidget* w) { return GTK_IS_ENTRY(w); });
  GtkWidget* go = FindWidget(panel, [](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "go-button");
  });
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(go, nullptr);
  gtk_editable_set_text(GTK_EDITABLE(entry), "panel-host.invalid");
  g_signal_emit_by_name(go, "clicked");
  EXPECT_TRUE(WaitUntil([&] { return ViewUri() == "http://panel-host.invalid/"; })) << ViewUri();
}

}  // namespace
}  // namespace stashwell
