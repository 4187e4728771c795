// The toolbar in the real browser: the real helper object shows the real band on the first run,
// and its buttons act on the window's page and on the browser.

#include "host/AddonModule.h"
#include "host/BrowserApplication.h"
#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "platform/com/WindowHandle.h"
#include "tests/platform/dom/PageHarness.h"
#include "tests/support/TestEnvironment.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace stashwell {
namespace {

using host::BrowserApplication;
using host::BrowserWindow;

// Before GTK starts: no session bus (one autolaunched for the shared display would outlive this
// test's runtime folder), and no accessibility bridge (another process's accessibility bus, found
// through the display, would be joined by an application that has no session bus and no path).
const bool kQuietDesktop =
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE) && g_setenv("GTK_A11Y", "none", FALSE);

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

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

class ToolbarInHostTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    std::string error;
    auto module = host::AddonModule::Load(QUILLO_TEST_MODULE, &error);
    ASSERT_TRUE(module) << error;
    ASSERT_EQ(module->Register(), S_OK);
    module.reset();
    app_ = BrowserApplication::create();
    ASSERT_TRUE(app_->register_application());
  }
  void TearDown() override {
    if (!app_) return;
    for (auto* window : std::vector<BrowserWindow*>(app_->windows())) window->close();
    WaitUntil([&] {
      for (BrowserWindow* w : app_->windows())
        if (w->get_visible()) return false;
      return true;
    });
    app_->addons().UnloadModules();
    app_.reset();
  }

  BrowserWindow* OpenAndLoad(const std::string& address) {
    BrowserWindow* window = app_->OpenWindow(address);
    bool finished = false;
    gulong handler =
        g_signal_connect(window->webView(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }),
                         &finished);
    EXPECT_TRUE(WaitUntil([&] { return finished; }));
    g_signal_handler_disconnect(window->webView(), handler);
    return window;
  }
  std::string Evaluate(BrowserWindow* window, const std::string& script) {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        window->webView(), script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* async, gpointer data) {
          auto* r = static_cast<Result*>(data);
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, nullptr);
          if (value != nullptr) {
            gchar* text = jsc_value_to_string(value);
            r->text = text;
            g_free(text);
            g_object_unref(value);
          }
          r->done = true;
        },
        &result);
    EXPECT_TRUE(WaitUntil([&] { return result.done; }));
    return result.text;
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

  Glib::RefPtr<BrowserApplication> app_;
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
  GtkWidget* note = ToolbarButton(window, "Add info tips to the article");
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(gtk_widget_get_focusable(note));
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

}  // namespace
}  // namespace stashwell
