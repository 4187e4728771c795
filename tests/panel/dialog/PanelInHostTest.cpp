// The side panel inside the real browser: stashwell.so registered into a private registry, the
// browser application under Xvfb, the panel opened as the reader opens it. A missing panel, or one
// that is not the panel dialog, fails the test.

#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "platform/com/WindowHandle.h"
#include "tests/browser/manager/InBrowserFixture.h"
#include "tests/support/TestEnvironment.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace stashwell {
namespace {

using host::BrowserWindow;
using test::WaitUntil;

// The first descendant of `widget` (itself included) that `match` accepts.
GtkWidget* FindWidget(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match) {
  if (match(widget)) return widget;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = FindWidget(child, match)) return found;
  }
  return nullptr;
}

class PanelInHostTest : public test::InBrowserTest {
 protected:
  void SetUp() override {
    unsetenv("STASHWELL_FAVORITES");
    ASSERT_NO_FATAL_FAILURE(RegisterModule(STASHWELL_MODULE_PATH));
    test::WriteFile(temp_.root() + "/page.html", "<html><body>page</body></html>");
    test::WriteFile(temp_.home() + "Favorites/Tools/docs.url",
                    "[InternetShortcut]\r\nURL=https://docs.example/\r\n");
    test::WriteFile(temp_.home() + "Favorites/start.url",
                    "\xEF\xBB\xBF[InternetShortcut]\r\nURL=http://start.example/\r\n");
    StartBrowser();
  }

  // Opens a window and its panel; the panel's widget, or null when the band is missing or is not
  // the panel dialog.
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

  BrowserWindow* window_ = nullptr;
};

TEST_F(PanelInHostTest, OpenedPanelImportsTheFavouritesAndItsGoButtonNavigates) {
  GtkWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr) << "the side band is missing or is not the panel dialog";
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
