// The toolbar in the real browser: the real helper object shows the real band on the first run,
// and its buttons act on the window's page and on the browser.

#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "platform/com/WindowHandle.h"
#include "tests/browser/manager/InBrowserFixture.h"
#include "tests/platform/dom/PageHarness.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace stashwell {
namespace {

using host::BrowserWindow;
using test::WaitUntil;

// Before GTK starts: no session bus (one autolaunched for the shared display would outlive this
// test's runtime folder), and no accessibility bridge (another process's accessibility bus, found
// through the display, would be joined by an application that has no session bus and no path).
const bool kQuietDesktop =
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE) && g_setenv("GTK_A11Y", "none", FALSE);

// The toolbar's button whose tooltip is `tooltip`, searched below `widget`.
GtkWidget* FindButton(GtkWidget* widget, const std::string& tooltip) {
  if (GTK_IS_BUTTON(widget)) {
    const char* text = gtk_widget_get_tooltip_text(widget);
    if (text != nullptr && tooltip == text) return widget;
  }
  for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget* found = FindButton(c, tooltip)) return found;
  return nullptr;
}

class ToolbarInHostTest : public test::InBrowserTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegisterModule(QUILLO_TEST_MODULE));
    StartBrowser();
  }

  GtkWidget* ToolbarButton(BrowserWindow* window, const std::string& tooltip) {
    IDeskBand* band = app_->AddonsOf(window)->bands().Find(CLSID_SearchBand);
    EXPECT_NE(band, nullptr) << "the helper object showed no toolbar";
    if (band == nullptr) return nullptr;
    HWND hwnd = nullptr;
    band->GetWindow(&hwnd);
    GtkWidget* button = hwnd ? FindButton(WidgetFromHwnd(hwnd), tooltip) : nullptr;
    EXPECT_NE(button, nullptr) << tooltip;
    return button;
  }
  size_t Snapshots() {
    std::error_code ignored;
    const std::string folder = temp_.home() + "Stashwell";
    if (!std::filesystem::is_directory(folder, ignored)) return 0;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder); it != decltype(it)(); ++it) ++n;
    return n;
  }
};

TEST_F(ToolbarInHostTest, ButtonsArmTheNoteSaveAndCloseInTheRealBrowser) {
  test::PageHarness& server = test::PageHarness::Get();  // for its local web server
  BrowserWindow* window =
      OpenAndLoad(server.Serve("/host.html",
                               "<!DOCTYPE html><html><head><title>In the browser</title></head>"
                               "<body><p id='p'>words to mark</p></body></html>"));
  ASSERT_TRUE(app_->AddonsOf(window)->bands().IsShown(CLSID_SearchBand));

  // The window is mapped here, and other test processes' windows may take the focus (which
  // clears a page's selection), so the selection commands are left to the toolbar's own test.
  GtkWidget* note = ToolbarButton(
      window, "Add info tips to the article: press, then click where the note goes (Esc: cancel)");
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(gtk_widget_get_focus_on_click(note));
  g_signal_emit_by_name(note, "clicked");
  EXPECT_TRUE(WaitUntil([&] {
    return Evaluate(window, "document.querySelectorAll('script').length") == "1";
  })) << "the note script was not inserted";

  GtkWidget* save = ToolbarButton(window, "Save as html file format");
  ASSERT_NE(save, nullptr);
  g_signal_emit_by_name(save, "clicked");
  EXPECT_TRUE(WaitUntil([&] { return Snapshots() == 1; })) << "no snapshot file";

  GtkWidget* close = ToolbarButton(window, "Close the Quillo");
  ASSERT_NE(close, nullptr);
  g_signal_emit_by_name(close, "clicked");
  EXPECT_TRUE(
      WaitUntil([&] { return !app_->AddonsOf(window)->bands().IsShown(CLSID_SearchBand); }));
}

// The window's Format menu runs the toolbar's own commands, and offers them only while the
// toolbar is shown.
TEST_F(ToolbarInHostTest, FormatMenuRunsTheToolbarsCommandsWhileItIsShown) {
  test::PageHarness& server = test::PageHarness::Get();  // for its local web server
  BrowserWindow* window =
      OpenAndLoad(server.Serve("/format.html",
                               "<!DOCTYPE html><html><head><title>Format</title></head>"
                               "<body><p id='p'>words to mark</p></body></html>"));
  ASSERT_TRUE(app_->AddonsOf(window)->bands().IsShown(CLSID_SearchBand));
  const char* actions[] = {"format-bold", "format-italic", "format-underline", "format-red",
                           "format-yellow", "format-link", "format-note"};
  auto enabled = [&](const char* action) {
    auto found = window->lookup_action(action);
    return found && found->get_enabled();
  };
  for (const char* action : actions) EXPECT_TRUE(enabled(action)) << action;

  // As the note button does: the page is armed, its note script in place.
  window->activate_action("win.format-note");
  EXPECT_TRUE(WaitUntil([&] {
    return Evaluate(window, "document.querySelectorAll('script').length") == "1";
  })) << "Format > Note did not arm the page";

  app_->AddonsOf(window)->bands().Show(CLSID_SearchBand, false);
  for (const char* action : actions) EXPECT_FALSE(enabled(action)) << action << ", toolbar hidden";
  app_->AddonsOf(window)->bands().Show(CLSID_SearchBand, true);
  for (const char* action : actions) EXPECT_TRUE(enabled(action)) << action << ", shown again";
}

}  // namespace
}  // namespace stashwell
