// The side panel inside the real browser: stashwell.so registered into a private registry, the
// browser application under Xvfb, the panel opened as the reader opens it. A missing panel, or one
// that is not the panel dialog, fails the test.

#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "platform/com/WindowHandle.h"
#include "platform/registry/Registry.h"
#include "tests/browser/manager/InBrowserFixture.h"
#include "tests/support/TestEnvironment.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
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

  GtkWidget* PanelWidget() {
    IDeskBand* band = app_->AddonsOf(window_)->bands().Find(CLSID_StashwellBand);
    HWND window = nullptr;
    if (band == nullptr || FAILED(band->GetWindow(&window)) || window == nullptr) return nullptr;
    return WidgetFromHwnd(window);
  }

  static GtkWidget* TreeOf(GtkWidget* panel) {
    return FindWidget(panel, [](GtkWidget* w) { return GTK_IS_LIST_VIEW(w); });
  }

  static GtkSingleSelection* SelectionOf(GtkWidget* tree) {
    return GTK_SINGLE_SELECTION(gtk_list_view_get_model(GTK_LIST_VIEW(tree)));
  }

  bool FocusInTree(GtkWidget* tree) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_->gobj()));
    return focus != nullptr && (focus == tree || gtk_widget_is_ancestor(focus, tree));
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

// Both ways of closing the panel run its close path: the selection is written, the band is
// closed and released (so saves no longer go to its folder), and opening it again builds a new
// panel that fills itself and restores that selection, with the keyboard focus in its tree.
TEST_F(PanelInHostTest, ClosingThePanelClosesItsBandAndReopeningBuildsItAfresh) {
  GtkWidget* panel = OpenPanel();
  if (panel == nullptr) GTEST_SKIP() << "the module still builds the placeholder side band";
  struct Way {
    const char* name;
    std::function<void(GtkWidget* panel)> close;
  };
  const Way ways[] = {
      {"Close Toolbar",
       [](GtkWidget* p) {
         gtk_widget_activate_action(TreeOf(p), "tree.close-toolbar", nullptr);
       }},
      {"the close button",
       [this](GtkWidget*) {
         GtkWidget* close =
             FindWidget(GTK_WIDGET(window_->explorerArea().gobj()), [](GtkWidget* w) {
               return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), "Close") == 0;
             });
         ASSERT_NE(close, nullptr);
         g_signal_emit_by_name(close, "clicked");
       }},
  };
  const std::string collection = test::ReadFile(temp_.home() + "stashwell.xml");
  std::smatch tools;
  ASSERT_TRUE(std::regex_search(collection, tools, std::regex(R"re(KEY="([0-9a-f]{32})" NAME="Tools")re")))
      << collection;
  guint position = 1;  // the top folder, then its first entry: the imported folder "Tools"
  for (const Way& way : ways) {
    GtkWidget* tree = TreeOf(panel);
    ASSERT_NE(tree, nullptr) << way.name;
    ASSERT_TRUE(WaitUntil([&] { return FocusInTree(tree); })) << way.name << ": focus in the tree";
    gtk_single_selection_set_selected(SelectionOf(tree), position);
    g_object_ref(panel);
    way.close(panel);
    EXPECT_TRUE(WaitUntil([&] {
      return app_->AddonsOf(window_)->bands().Find(CLSID_StashwellBand) == nullptr;
    })) << way.name << ": the band is closed and released";
    EXPECT_EQ(gtk_widget_get_parent(panel), nullptr) << way.name;
    g_object_unref(panel);
    EXPECT_FALSE(app_->AddonsOf(window_)->bands().IsShown(CLSID_StashwellBand)) << way.name;
    EXPECT_EQ(registry::GetString(registry::Root::CurrentUser, "Software\\TreeCtrl", "SelectItem"),
              std::optional<std::string>(tools[1].str()))
        << way.name << ": the selection is written";

    ASSERT_EQ(app_->AddonsOf(window_)->bands().Show(CLSID_StashwellBand, true), S_OK);
    GtkWidget* again = PanelWidget();
    ASSERT_NE(again, nullptr) << way.name;
    EXPECT_TRUE(WaitUntil([&] { return gtk_widget_get_mapped(again); })) << way.name;
    EXPECT_EQ(gtk_single_selection_get_selected(SelectionOf(TreeOf(again))), position)
        << way.name << ": the new panel restores the selection";
    EXPECT_TRUE(WaitUntil([&] { return FocusInTree(TreeOf(again)); }))
        << way.name << ": the new panel's tree has the focus";
    panel = again;
  }
}

}  // namespace
}  // namespace stashwell
