// The toolbar under the real pointer (XTest) on a shown window: pressing its buttons leaves the
// keyboard focus and the selection in the page, so one selection takes several formats in a row.
// The binary runs on a display of its own (tests/markup/OwnDisplayMain.cpp).

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "tests/markup/RealPointer.h"
#include "tests/platform/dom/PageHarness.h"
#include "tests/support/TestEnvironment.h"
#include "tests/toolbar/RealKeys.h"
#include "tests/toolbar/TestBrowser.h"
#include "toolbar/SearchBar.h"

namespace stashwell::test {
namespace {

const bool kQuietDesktop = [] {
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE);
  g_setenv("GTK_A11Y", "none", FALSE);
  return true;
}();

class ToolbarPointerTest : public TempHomeTest {
 protected:
  void SetUp() override {
    if (g_getenv(kOwnDisplayMark) == nullptr || !pointer_.Open(GTK_WIDGET(h.view())))
      GTEST_SKIP() << "needs an X display of its own (run the binary, which starts one)";
    Gtk::init_gtkmm_internals();
    bar_ = std::make_unique<CSearchBar>();
    // The toolbar above the page in the harness's window, as the browser lays them out.
    GtkWidget* view = GTK_WIDGET(h.view());
    g_object_ref(view);
    gtk_window_set_child(GTK_WINDOW(h.window()), nullptr);
    column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column_), GTK_WIDGET(bar_->widget().gobj()));
    gtk_widget_set_vexpand(view, TRUE);
    gtk_box_append(GTK_BOX(column_), view);
    g_object_unref(view);
    gtk_window_set_child(GTK_WINDOW(h.window()), column_);
    browser_ = MakeComObject<TestBrowser>(h.view());
    bar_->SetBrowser(browser_.get());
    bar_->SetCommandFinished([this](int command, bool ok) { finished_.emplace_back(command, ok); });
    ASSERT_TRUE(h.Show());
  }
  void TearDown() override {
    if (!bar_) return;
    bar_.reset();
    // The view goes back to being the window's only child.
    GtkWidget* view = GTK_WIDGET(h.view());
    g_object_ref(view);
    gtk_box_remove(GTK_BOX(column_), view);
    gtk_window_set_child(GTK_WINDOW(h.window()), view);
    g_object_unref(view);
  }

  // A reader's click in the middle of the command's button; waits until the command is done.
  bool ClickWithPointer(int command) {
    GtkWidget* button = GTK_WIDGET(bar_->ButtonOf(command)->gobj());
    EXPECT_TRUE(pointer_.SetOrigin(button, h.window())) << command;
    finished_.clear();
    pointer_.MoveTo(gtk_widget_get_width(button) / 2, gtk_widget_get_height(button) / 2);
    pointer_.Button(true);
    pointer_.Button(false);
    pointer_.Flush();
    EXPECT_TRUE(h.RunUntil([&] { return !finished_.empty(); })) << "command " << command;
    return !finished_.empty() && finished_.back().second;
  }
  // True while the keyboard focus of the window is `widget` or inside it.
  bool FocusIsIn(GtkWidget* widget) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(h.window()));
    return focus != nullptr && (focus == widget || gtk_widget_is_ancestor(focus, widget));
  }
  bool FocusIsIn(Gtk::Widget& widget) { return FocusIsIn(GTK_WIDGET(widget.gobj())); }
  bool PageHasFocus() { return FocusIsIn(GTK_WIDGET(h.view())); }

  PageHarness& h = PageHarness::Get();
  RealPointer pointer_;
  std::unique_ptr<CSearchBar> bar_;
  GtkWidget* column_ = nullptr;
  ComPtr<TestBrowser> browser_;
  std::vector<std::pair<int, bool>> finished_;
};

TEST_F(ToolbarPointerTest, PressedButtonsLeaveTheFocusAndTheSelectionInThePage) {
  ASSERT_TRUE(h.Load(h.Serve("/pointer.html",
                             "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>"
                             "<p id='t'>several words to format</p></body></html>")));
  gtk_widget_grab_focus(GTK_WIDGET(h.view()));
  ASSERT_EQ(h.Js("const r = document.createRange();"
                 " r.selectNodeContents(document.getElementById('t'));"
                 " const s = getSelection(); s.removeAllRanges(); s.addRange(r);"
                 " return s.toString()"),
            "several words to format");
  ASSERT_TRUE(PageHasFocus());

  const struct {
    int command;
    const char* element;
  } presses[] = {{ID_BOLD, "b"}, {ID_ITALIC, "i"}, {ID_UNDERLINE, "u"}};
  for (const auto& press : presses) {
    SCOPED_TRACE(press.element);
    EXPECT_TRUE(ClickWithPointer(press.command));
    EXPECT_TRUE(PageHasFocus()) << "the button took the keyboard focus";
    EXPECT_EQ(h.Js("return getSelection().toString()"), "several words to format");
    EXPECT_EQ(h.Js(std::string("const e = document.querySelector('#t ") + press.element +
                   "'); return e ? e.textContent : ''"),
              "several words to format");
  }
}

// The link question takes the focus while it is open; answered with Enter, refused or not, the
// focus goes back to the page (not on to another toolbar widget), and a refusal stays readable.
TEST_F(ToolbarPointerTest, TheLinkQuestionGivesTheFocusBackAndShowsItsRefusal) {
  ASSERT_TRUE(h.Load(h.Serve("/link.html",
                             "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>"
                             "<p id='t'>words to link</p></body></html>")));
  gtk_widget_grab_focus(GTK_WIDGET(h.view()));
  struct Row {
    const char* name;
    const char* address;
    bool refused;
  } rows[] = {{"refused", "javascript:alert(1)", true}, {"made", "https://example.org/a", false}};
  LinkPrompt& prompt = bar_->linkPrompt();
  for (const Row& row : rows) {
    ASSERT_EQ(h.Js("const r = document.createRange();"
                   " r.selectNodeContents(document.getElementById('t'));"
                   " const s = getSelection(); s.removeAllRanges(); s.addRange(r);"
                   " return s.toString()"),
              "words to link")
        << row.name;
    finished_.clear();
    pointer_.SetOrigin(GTK_WIDGET(bar_->ButtonOf(ID_LINK)->gobj()), h.window());
    pointer_.MoveTo(8, 8);
    pointer_.Button(true);
    pointer_.Button(false);
    pointer_.Flush();
    ASSERT_TRUE(h.RunUntil([&] { return prompt.IsAsking() && FocusIsIn(prompt.entry()); }))
        << row.name << ": the question has the focus";
    prompt.entry().set_text(row.address);
    ASSERT_TRUE(PressKey(GTK_WIDGET(h.view()), "Return")) << row.name;
    ASSERT_TRUE(h.RunUntil([&] { return !finished_.empty(); })) << row.name;
    h.RunUntil([] { return false; }, 200);
    EXPECT_EQ(prompt.IsShown(), row.refused) << row.name << ": the refusal stays up";
    if (row.refused) {
      EXPECT_FALSE(prompt.RefusedMessage().empty()) << row.name;
      prompt.Accept();  // its OK button
    } else {
      EXPECT_EQ(h.Js("const a = document.querySelector('#t a'); return a ? a.href : ''"),
                "https://example.org/a")
          << row.name;
    }
    EXPECT_TRUE(h.RunUntil([&] { return PageHasFocus(); }, 2000))
        << row.name << ": the focus went back to the page; it is in "
        << (gtk_root_get_focus(GTK_ROOT(h.window()))
                ? G_OBJECT_TYPE_NAME(gtk_root_get_focus(GTK_ROOT(h.window())))
                : "nothing");
  }
}

// The keyboard reaches the buttons with Tab and presses them with Space, and the page's selection
// is still the one formatted.
TEST_F(ToolbarPointerTest, TabReachesTheButtonsAndSpacePressesThem) {
  ASSERT_TRUE(h.Load(h.Serve("/keys.html",
                             "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>"
                             "<p id='t'>words for the keyboard</p></body></html>")));
  gtk_widget_grab_focus(GTK_WIDGET(bar_->ButtonOf(ID_HOME)->gobj()));
  ASSERT_EQ(h.Js("const r = document.createRange();"
                 " r.selectNodeContents(document.getElementById('t'));"
                 " const s = getSelection(); s.removeAllRanges(); s.addRange(r);"
                 " return s.toString()"),
            "words for the keyboard");
  GtkWidget* bold = GTK_WIDGET(bar_->ButtonOf(ID_BOLD)->gobj());
  for (int i = 0; i < 4 && !FocusIsIn(bold); ++i) {
    ASSERT_TRUE(PressKey(GTK_WIDGET(h.view()), "Tab"));
    h.RunUntil([] { return false; }, 100);
  }
  ASSERT_TRUE(FocusIsIn(bold)) << "Tab did not reach the Bold button";
  finished_.clear();
  ASSERT_TRUE(PressKey(GTK_WIDGET(h.view()), "space"));
  ASSERT_TRUE(h.RunUntil([&] { return !finished_.empty(); }));
  EXPECT_TRUE(finished_.back().second) << bar_->LastMessage();
  EXPECT_EQ(h.Js("const e = document.querySelector('#t b'); return e ? e.textContent : ''"),
            "words for the keyboard");
}

// Ctrl+B, Ctrl+I, Ctrl+U and Ctrl+K format the page's selection as the buttons do, but an
// editable field of the page that uses the key keeps it.
TEST_F(ToolbarPointerTest, ShortcutsFormatThePageUnlessItsFieldUsesTheKey) {
  ASSERT_TRUE(h.Load(h.Serve(
      "/shortcuts.html",
      "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>"
      "<p id='t'>words for the keys</p><div id='e' contenteditable>editable words</div>"
      "<textarea id='x' onkeydown=\"if (event.ctrlKey && event.key === 'b') {"
      " event.preventDefault(); this.dataset.used = 'yes'; }\">own</textarea></body></html>")));
  auto select = [&](const char* id) {
    h.Js(std::string("const r = document.createRange(); r.selectNodeContents("
                     "document.getElementById('") +
             id + "')); getSelection().removeAllRanges(); getSelection().addRange(r)",
         true);
  };
  gtk_widget_grab_focus(GTK_WIDGET(h.view()));
  struct Row {
    const char* key;
    const char* element;
  } rows[] = {{"b", "b"}, {"i", "i"}, {"u", "u"}};
  for (const Row& row : rows) {
    select("t");
    finished_.clear();
    ASSERT_TRUE(PressKeyWith(GTK_WIDGET(h.view()), "Control_L", row.key));
    ASSERT_TRUE(h.RunUntil([&] { return !finished_.empty(); })) << row.key;
    EXPECT_EQ(h.Js(std::string("const e = document.querySelector('#t ") + row.element +
                   "'); return e ? e.textContent : ''"),
              "words for the keys")
        << row.key;
  }
  finished_.clear();
  ASSERT_TRUE(PressKeyWith(GTK_WIDGET(h.view()), "Control_L", "k"));
  EXPECT_TRUE(h.RunUntil([&] { return bar_->linkPrompt().IsAsking(); })) << "Ctrl+K asks";
  bar_->linkPrompt().Cancel();
  h.RunUntil([&] { return PageHasFocus(); }, 2000);

  // In the page's editable text the engine's own bold acts, once; a field whose page uses the key
  // keeps it. Neither reaches the toolbar.
  h.Js("document.getElementById('e').focus()", true);
  select("e");
  finished_.clear();
  ASSERT_TRUE(PressKeyWith(GTK_WIDGET(h.view()), "Control_L", "b"));
  h.RunUntil([] { return false; }, 400);
  EXPECT_EQ(h.Js("return document.querySelectorAll('#e b').length"), "1");
  h.Js("document.getElementById('x').focus()", true);
  ASSERT_TRUE(PressKeyWith(GTK_WIDGET(h.view()), "Control_L", "b"));
  EXPECT_TRUE(h.RunUntil([&] {
    return h.Js("return String(document.getElementById('x').dataset.used)") == "yes";
  })) << "the page's own handler did not see the key";
  h.RunUntil([] { return false; }, 400);
  EXPECT_TRUE(finished_.empty()) << "the toolbar took a key the page used";
}

// The window can be narrower than the toolbar: what does not fit goes into the overflow menu, and
// comes back when there is room again.
TEST_F(ToolbarPointerTest, ButtonsThatDoNotFitGoIntoTheOverflowMenu) {
  GtkWidget* window = h.window();
  GtkWidget* strip = GTK_WIDGET(bar_->widget().gobj());
  int minimum = 0, natural = 0;
  gtk_widget_measure(strip, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
  EXPECT_LT(minimum, 60) << "the toolbar sets the window's least width";
  ASSERT_GT(natural, 400);
  Gtk::MenuButton& more = bar_->overflowButton();
  auto resize = [&](int width) {
    gtk_window_set_default_size(GTK_WINDOW(window), width, 600);
    return h.RunUntil([&] { return gtk_widget_get_width(window) == width; }, 3000);
  };
  ASSERT_TRUE(resize(300)) << gtk_widget_get_width(window);
  h.RunUntil([] { return false; }, 200);
  EXPECT_TRUE(more.get_child_visible());
  auto items = bar_->OverflowItems();
  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(item.first);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Close the Quillo"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Uninstall"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "Quillo"), labels.end()) << "it fits";
  EXPECT_FALSE(bar_->ButtonOf(ID_CLOSE)->get_child_visible());
  EXPECT_TRUE(bar_->ButtonOf(ID_HOME)->get_child_visible());
  // Everything shown lies inside the window.
  for (Gtk::Widget* shown : {bar_->ButtonOf(ID_HOME), static_cast<Gtk::Widget*>(&more)}) {
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(shown->gobj()), window, &bounds));
    EXPECT_LE(bounds.origin.x + bounds.size.width, 300.5f);
  }

  // The reader opens the menu and picks a left-out command.
  ASSERT_TRUE(pointer_.SetOrigin(GTK_WIDGET(more.gobj()), window));
  pointer_.MoveTo(gtk_widget_get_width(GTK_WIDGET(more.gobj())) / 2,
                  gtk_widget_get_height(GTK_WIDGET(more.gobj())) / 2);
  pointer_.Button(true);
  pointer_.Button(false);
  ASSERT_TRUE(h.RunUntil([&] { return more.get_popover() && more.get_popover()->get_visible(); }));
  EXPECT_EQ(more.get_menu_model()->get_n_items(), static_cast<int>(items.size()));
  more.popdown();
  bar_->widget().activate_action("quillo.run", Glib::Variant<gint32>::create(ID_CLOSE));
  EXPECT_TRUE(h.RunUntil([&] { return browser_->bars.size() == 1; }));

  ASSERT_TRUE(resize(1000));
  h.RunUntil([] { return false; }, 200);
  EXPECT_FALSE(more.get_child_visible());
  EXPECT_TRUE(bar_->OverflowItems().empty());
  EXPECT_TRUE(bar_->ButtonOf(ID_CLOSE)->get_child_visible());
  resize(800);
}

// With a larger text scale the toolbar grows with its text; no button is cut.
TEST_F(ToolbarPointerTest, ToolbarFollowsALargerTextScale) {
  GtkSettings* settings = gtk_settings_get_default();
  int dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  GtkWidget* strip = GTK_WIDGET(bar_->widget().gobj());
  h.RunUntil([&] { return gtk_widget_get_height(strip) > 0; });
  const int before = gtk_widget_get_height(strip);
  g_object_set(settings, "gtk-xft-dpi", 96 * 1024 * 2, nullptr);
  EXPECT_TRUE(h.RunUntil([&] { return gtk_widget_get_height(strip) > before * 5 / 4; }, 3000))
      << before << " -> " << gtk_widget_get_height(strip);
  h.RunUntil([] { return false; }, 200);
  // The image and label of each shown button have at least the room they ask for.
  for (int command : {ID_HOME, ID_BOLD, ID_LINK, ID_INFOTIP, ID_CLOSE}) {
    GtkWidget* button = GTK_WIDGET(bar_->ButtonOf(command)->gobj());
    if (!gtk_widget_get_child_visible(button)) continue;
    GtkWidget* content = gtk_button_get_child(GTK_BUTTON(button));
    for (GtkWidget* part = gtk_widget_get_first_child(content); part;
         part = gtk_widget_get_next_sibling(part)) {
      for (auto [orientation, size] :
           {std::pair{GTK_ORIENTATION_HORIZONTAL, gtk_widget_get_width(part)},
            {GTK_ORIENTATION_VERTICAL, gtk_widget_get_height(part)}}) {
        int minimum = 0, natural = 0;
        gtk_widget_measure(part, orientation, -1, &minimum, &natural, nullptr, nullptr);
        EXPECT_GE(size, natural) << command << " " << G_OBJECT_TYPE_NAME(part);
      }
    }
  }
  g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
}

}  // namespace
}  // namespace stashwell::test
