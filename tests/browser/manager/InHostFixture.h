#pragma once
// The real browser with stashwell.so registered into a private registry: a BrowserApplication on
// the test's display, real WebKit views on a local page, and ways to talk to the page.

#include <libsoup/soup.h>
#include "host/AddonModule.h"
#include "host/BrowserApplication.h"
#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "platform/dom/PageChannel.h"
#include "platform/dom/PageProtocol.h"
#include "tests/support/TestEnvironment.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stashwell::test {

using host::BrowserApplication;
using host::BrowserWindow;

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
  const gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

class ManagerInHostTest : public TempHomeTest {
 protected:
  void SetUp() override {
    std::string error;
    auto module = host::AddonModule::Load(STASHWELL_MODULE_PATH, &error);
    ASSERT_TRUE(module) << error;
    ASSERT_EQ(module->Register(), S_OK);
    module.reset();
    // An autolaunched session bus would outlive this test's runtime folder (see the host tests).
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE);
    WriteFile(
        temp_.root() + "/page.html",
        "<html><head><title>t</title></head><body>page"
        "<img id='note' src='stashwell-resource:///notes/annotation-close.png'></body></html>");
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
      return std::none_of(left.begin(), left.end(),
                          [](BrowserWindow* w) { return w->get_visible(); });
    }));
    app_->addons().UnloadModules();
    app_.reset();
  }

  BrowserWindow* OpenAndLoad() { return OpenAndLoad("file://" + temp_.root() + "/page.html"); }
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
  // The page side's answer to Describe, or nullopt when no page-side module answered.
  std::optional<page::DocumentInfo> Describe(BrowserWindow* window) {
    bool answered = false;
    std::optional<page::DocumentInfo> info;
    dom::SendToPage(window->webView(), page::kDescribe, nullptr, [&](GVariant* reply) {
      answered = true;
      if (reply != nullptr) info = page::DecodeDocumentInfo(reply);
    });
    EXPECT_TRUE(WaitUntil([&] { return answered; }));
    return info;
  }
  // Runs `script` in the page and gives its result as text.
  std::string Evaluate(BrowserWindow* window, const std::string& script) {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        window->webView(), script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* async, gpointer data) {
          auto* r = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, &error);
          if (value != nullptr) {
            gchar* text = jsc_value_to_string(value);
            r->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            r->text = std::string("error: ") + error->message;
            g_error_free(error);
          }
          r->done = true;
        },
        &result);
    EXPECT_TRUE(WaitUntil([&] { return result.done; }));
    return result.text;
  }
  host::BandHost& Bands(BrowserWindow* window) { return app_->AddonsOf(window)->bands(); }
  std::string Collection() { return ReadFile(temp_.home() + "stashwell.xml"); }

  Glib::RefPtr<BrowserApplication> app_;
};

// A web server on 127.0.0.1 that answers every path with `page`.
class PageServer {
 public:
  explicit PageServer(std::string page)
      : page_(std::move(page)), server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &PageServer::Handle, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << "cannot listen: " << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    base_ = text;
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~PageServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  std::string Url(const std::string& path) const { return base_ + path.substr(1); }

 private:
  static void Handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                     gpointer self) {
    const std::string& page = static_cast<PageServer*>(self)->page_;
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, page.data(),
                                     page.size());
  }

  std::string page_;
  SoupServer* server_;
  std::string base_;
};

// The widget under `root` whose tooltip is `tooltip`, or null.
inline GtkWidget* FindByTooltip(GtkWidget* root, const std::string& tooltip) {
  const char* text = gtk_widget_get_tooltip_text(root);
  if (text != nullptr && tooltip == text) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = FindByTooltip(child, tooltip)) return found;
  }
  return nullptr;
}

}  // namespace stashwell::test
