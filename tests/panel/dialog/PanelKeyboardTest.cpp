// The side panel in the real browser, used by keyboard alone: real key presses (XTest) on a display
// of the binary's own (tests/markup/OwnDisplayMain.cpp), so that no other test's window takes the
// keyboard. Tab walks through the panel and out of it, the browser's shortcuts work from inside
// it, and the tree's commands have keys.

#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "platform/com/WindowHandle.h"
#include "tests/browser/manager/InBrowserFixture.h"
#include "tests/markup/RealPointer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/toolbar/RealKeys.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace stashwell {
namespace {

using host::BrowserWindow;
using test::WaitUntil;

const bool kQuietDesktop =
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE) && g_setenv("GTK_A11Y", "none", FALSE);

GtkWidget* FindWidget(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match) {
  if (match(widget)) return widget;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = FindWidget(child, match)) return found;
  }
  return nullptr;
}

bool Within(GtkWidget* widget, GtkWidget* outer) {
  return widget != nullptr && outer != nullptr &&
         (widget == outer || gtk_widget_is_ancestor(widget, outer));
}

GtkWidget* ButtonLabelled(GtkWidget* panel, const char* label) {
  return FindWidget(panel, [label](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), label) == 0;
  });
}

class PanelKeyboardTest : public test::InBrowserTest {
 protected:
  void SetUp() override {
    if (g_getenv(test::kOwnDisplayMark) == nullptr)
      GTEST_SKIP() << "needs an X display of its own (run the binary, which starts one)";
    unsetenv("STASHWELL_FAVORITES");
    ASSERT_NO_FATAL_FAILURE(RegisterModule(STASHWELL_MODULE_PATH));
    test::WriteFile(temp_.root() + "/page.html",
                    "<html><body><p id='t'>page words</p><input id='field'></body></html>");
    // Favourites give the tree a folder with a link in it and a link at the top.
    test::WriteFile(temp_.home() + "Favorites/Tools/docs.url",
                    "[InternetShortcut]\r\nURL=http://docs.invalid/\r\n");
    test::WriteFile(temp_.home() + "Favorites/start.url",
                    "[InternetShortcut]\r\nURL=http://start.invalid/\r\n");
    StartBrowser();
    window_ = OpenAndLoad("file://" + temp_.root() + "/page.html");
    ASSERT_NE(window_, nullptr);
    ASSERT_EQ(app_->AddonsOf(window_)->bands().Show(CLSID_StashwellBand, true), S_OK);
    IDeskBand* band = app_->AddonsOf(window_)->bands().Find(CLSID_StashwellBand);
    HWND hwnd = nullptr;
    ASSERT_NE(band, nullptr);
    ASSERT_EQ(band->GetWindow(&hwnd), S_OK);
    panel_ = WidgetFromHwnd(hwnd);
    ASSERT_NE(std::string(G_OBJECT_TYPE_NAME(panel_)).find("StashwellDlg"), std::string::npos);
    link_ = FindWidget(panel_, [](GtkWidget* w) { return GTK_IS_ENTRY(w); });
    go_ = FindWidget(panel_, [](GtkWidget* w) {
      return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "go-button");
    });
    search_ = FindWidget(panel_, [](GtkWidget* w) { return GTK_IS_SEARCH_ENTRY(w); });
    tree_ = FindWidget(panel_, [](GtkWidget* w) { return GTK_IS_LIST_VIEW(w); });
    ASSERT_TRUE(link_ && go_ && search_ && tree_);
    gtk_window_present(GTK_WINDOW(window_->gobj()));
    ASSERT_TRUE(WaitUntil([&] { return gtk_widget_get_mapped(panel_) && InPanelTree(); }))
        << "the opened panel has the focus in its tree";
    Settle();
  }

  GtkWidget* Focus() { return gtk_root_get_focus(GTK_ROOT(window_->gobj())); }
  bool InPanelTree() { return Within(Focus(), tree_); }

  // Where the keyboard focus is, by the name a reader would give it.
  std::string Place() {
    GtkWidget* focus = Focus();
    if (focus == nullptr) return "nothing";
    const std::pair<const char*, GtkWidget*> places[] = {
        {"link box", link_},
        {"go", go_},
        {"search", search_},
        {"tree", tree_},
        {"Show Snapshot", ButtonLabelled(panel_, "Show Snapshot")},
        {"Goto Html File", ButtonLabelled(panel_, "Goto Html File")},
        {"Export Html", ButtonLabelled(panel_, "Export Html")},
        {"panel", panel_},
        {"address", GTK_WIDGET(window_->addressEntry().gobj())},
        {"page", GTK_WIDGET(window_->webView())},
        {"toolbar", GTK_WIDGET(window_->toolbarArea().gobj())},
        {"panel frame", GTK_WIDGET(window_->explorerArea().gobj())},
    };
    for (const auto& [name, widget] : places)
      if (Within(focus, widget)) return name;
    return G_OBJECT_TYPE_NAME(focus);
  }

  void Settle(int ms = 150) {
    WaitUntil([] { return false; }, ms);
  }

  // A real key press (with `modifier` held, when given); then the window's answer to it settles.
  void Press(const char* key, const char* modifier = nullptr) {
    GtkWidget* window = GTK_WIDGET(window_->gobj());
    ASSERT_TRUE(modifier != nullptr ? test::PressKeyWith(window, modifier, key)
                                    : test::PressKey(window, key))
        << key;
    GtkWidget* before = Focus();
    // A key the page passes on comes back from its web process a little later.
    WaitUntil([&] { return Focus() != before; }, 1500);
    Settle(100);
  }

  std::string ViewUri() {
    const char* uri = webkit_web_view_get_uri(window_->webView());
    return uri != nullptr ? uri : "";
  }

  GtkSingleSelection* Selection() {
    return GTK_SINGLE_SELECTION(gtk_list_view_get_model(GTK_LIST_VIEW(tree_)));
  }
  // The name shown on the selected row of the tree.
  std::string SelectedName() {
    GtkWidget* label = FindWidget(tree_, [](GtkWidget* candidate) {
      if (!GTK_IS_LABEL(candidate) || !gtk_widget_get_mapped(candidate)) return false;
      for (GtkWidget* up = candidate; up != nullptr; up = gtk_widget_get_parent(up))
        if (gtk_widget_get_state_flags(up) & GTK_STATE_FLAG_SELECTED) return true;
      return false;
    });
    return label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : "";
  }

  BrowserWindow* window_ = nullptr;
  GtkWidget* panel_ = nullptr;
  GtkWidget* link_ = nullptr;
  GtkWidget* go_ = nullptr;
  GtkWidget* search_ = nullptr;
  GtkWidget* tree_ = nullptr;
};

// Tab goes from the link box through every control of the panel in reading order and then out of
// the panel to the page; Shift+Tab goes back the same way and out of the panel to the toolbar.
TEST_F(PanelKeyboardTest, TabWalksThroughThePanelAndOutOfItBothWays) {
  gtk_widget_grab_focus(link_);
  Settle();
  ASSERT_EQ(Place(), "link box");
  std::vector<std::string> forward;
  for (int i = 0; i < 12; ++i) {
    Press("Tab");
    forward.push_back(Place());
    if (forward.back() == "page") break;
  }
  const std::vector<std::string> expected = {"go",           "search",         "tree",
                                             "Show Snapshot", "Goto Html File", "Export Html",
                                             "page"};
  EXPECT_EQ(forward, expected);
  // Past the page's field Tab leaves the page too, for the window's first controls.
  std::string afterPage;
  for (int i = 0; i < 4 && (afterPage.empty() || afterPage == "page"); ++i) {
    Press("Tab");
    afterPage = Place();
  }
  EXPECT_NE(afterPage, "page") << "Tab is kept in the page";
  EXPECT_NE(afterPage, "nothing");
  gtk_widget_grab_focus(GTK_WIDGET(ButtonLabelled(panel_, "Export Html")));
  Press("Tab");
  ASSERT_EQ(Place(), "page");

  std::vector<std::string> backward;
  for (int i = 0; i < 12; ++i) {
    Press("Tab", "Shift_L");
    backward.push_back(Place());
    if (backward.back() == "toolbar") break;
  }
  // The page's own field comes first: the page goes back through its fields before it gives the
  // focus away.
  while (!backward.empty() && backward.front() == "page") backward.erase(backward.begin());
  EXPECT_EQ(backward,
            (std::vector<std::string>{"Export Html", "Goto Html File", "Show Snapshot", "tree",
                                      "search", "go", "link box", "panel frame", "toolbar"}))
      << "the panel frame holds the panel's close button";
}

// The browser's shortcuts work while the panel has the focus, from each of its controls: Ctrl+L
// goes to the address entry. Ctrl+F goes to the panel's search and Escape back to the tree.
TEST_F(PanelKeyboardTest, BrowserShortcutsRunFromEveryControlOfThePanel) {
  GtkWidget* address = GTK_WIDGET(window_->addressEntry().gobj());
  const std::pair<const char*, GtkWidget*> starts[] = {
      {"tree", tree_}, {"link box", link_}, {"search", search_}, {"go", go_},
      {"Export Html", ButtonLabelled(panel_, "Export Html")}};
  for (const auto& [name, widget] : starts) {
    gtk_widget_grab_focus(widget);
    Settle();
    ASSERT_EQ(Place(), name);
    Press("l", "Control_L");
    EXPECT_TRUE(WaitUntil([&] { return Within(Focus(), address); }, 2000))
        << "Ctrl+L from the " << name << " left the focus in the " << Place();
  }

  gtk_widget_grab_focus(tree_);
  Settle();
  Press("f", "Control_L");
  EXPECT_EQ(Place(), "search") << "Ctrl+F";
  Press("Escape");
  EXPECT_EQ(Place(), "tree") << "Escape gives the tree back";
}

// The tree's commands by keyboard: F2 renames (Enter or Escape ends it),
// Delete deletes the selected entry, the menu key opens the context menu at the selected row and
// Escape closes it, Enter opens a link, and the arrows move the selection.
TEST_F(PanelKeyboardTest, TreeCommandsHaveKeys) {
  // Root, the folder "Tools", the link "start": Down twice from the root.
  gtk_single_selection_set_selected(Selection(), 0);
  gtk_widget_grab_focus(tree_);
  Settle();
  Press("Down");
  EXPECT_EQ(SelectedName(), "Tools");
  Press("Down");
  ASSERT_EQ(SelectedName(), "start");

  Press("F2");
  GtkWidget* editing = Focus();
  ASSERT_TRUE(GTK_IS_EDITABLE(editing) && Within(editing, tree_)) << "F2 opens the label: "
                                                                   << Place();
  test::RealPointer keyboard;
  ASSERT_TRUE(keyboard.Open(GTK_WIDGET(window_->gobj())));
  keyboard.Type("begin");
  keyboard.Flush();
  EXPECT_TRUE(WaitUntil([&] { return gtk_editable_get_text(GTK_EDITABLE(editing)) ==
                                     std::string("begin"); }, 3000))
      << "the name typed replaces the old one: " << gtk_editable_get_text(GTK_EDITABLE(editing));
  Press("Return");
  EXPECT_EQ(Place(), "tree");
  EXPECT_TRUE(WaitUntil([&] { return SelectedName() == "begin"; }, 3000))
      << "Enter ends the rename: " << SelectedName();
  // Escape ends it too, keeping what was typed, as the tree's rule is.
  Press("F2");
  ASSERT_TRUE(GTK_IS_EDITABLE(Focus()) && Within(Focus(), tree_)) << Place();
  Press("Escape");
  EXPECT_EQ(Place(), "tree") << "Escape ends the rename";

  Press("Menu");
  GtkWidget* menu = FindWidget(tree_, [](GtkWidget* w) {
    return GTK_IS_POPOVER_MENU(w) && gtk_widget_get_mapped(w);
  });
  EXPECT_NE(menu, nullptr) << "the menu key opens the context menu";
  Press("Escape");
  EXPECT_TRUE(WaitUntil([&] { return !gtk_widget_get_mapped(menu); }, 2000));
  EXPECT_EQ(Place(), "tree") << "the dismissed menu gives the tree back";

  Press("Return");
  EXPECT_TRUE(WaitUntil([&] { return ViewUri() == "http://start.invalid/"; }))
      << "Enter opens the link: " << ViewUri();

  gtk_widget_grab_focus(tree_);
  Settle();
  Press("Delete");
  EXPECT_TRUE(WaitUntil([&] {
    return FindWidget(tree_, [](GtkWidget* w) {
             return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) &&
                    gtk_label_get_text(GTK_LABEL(w)) == std::string("begin");
           }) == nullptr;
  })) << "Delete deletes the selected link";
  EXPECT_TRUE(WaitUntil([&] { return SelectedName() == "Tools"; }, 3000))
      << "its neighbour is selected: " << SelectedName();
  EXPECT_EQ(Place(), "tree");
}

// The formatting commands are in the window's Format menu, which the keyboard reaches: F10 opens
// the menu bar at File, Left goes round to Format, whose first item is Bold; with the panel
// holding the focus, Enter there bolds the page's selection.
TEST_F(PanelKeyboardTest, FormatMenuByKeyboardFormatsThePageSelection) {
  ASSERT_EQ(Evaluate(window_, "const r = document.createRange();"
                              " r.selectNodeContents(document.getElementById('t'));"
                              " getSelection().removeAllRanges(); getSelection().addRange(r);"
                              " getSelection().toString()"),
            "page words");
  ASSERT_EQ(Place(), "tree");
  Press("F10");
  Press("Left");
  Press("Return");
  EXPECT_TRUE(WaitUntil([&] {
    return Evaluate(window_, "const b = document.querySelector('#t b'); b ? b.textContent : ''") ==
           "page words";
  })) << "Format > Bold did not bold the selection";
}

}  // namespace
}  // namespace stashwell
