// The toolbar under the real pointer (XTest) on a shown window: pressing its buttons leaves the
// keyboard focus and the selection in the page, so one selection takes several formats in a row.
// The binary runs on a display of its own (tests/markup/OwnDisplayMain.cpp).

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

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

}  // namespace
}  // namespace stashwell::test
