/*
 * Drives the real browser from a test thread that never hands over to a main loop: WaitUntil turns
 * the default GLib context itself, and page loads, script results and window closing all finish
 * inside it. A test registers its module, starts the application, then opens pages and evaluates
 * script. CloseBrowser runs at teardown and takes windows, modules and application down in that
 * order. PageServer answers from the same loop, so a page is served only while something is
 * waiting.
 */
#include "tests/browser/manager/InBrowserFixture.h"

#include "host/AddonModule.h"
#include "host/WindowAddons.h"

#include <algorithm>
#include <vector>

namespace stashwell::test {

using host::BrowserWindow;

// `done` is tested before the clock, so a condition that already holds succeeds even with a
// timeout of 0. The clock counts microseconds: 15000 ms becomes 15,000,000.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    // The iteration does not block; the 2 ms sleep is taken only when nothing was dispatched,
    // which keeps an idle wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void InBrowserTest::RegisterModule(const std::string& path) {
  std::string error;
  auto module = host::AddonModule::Load(path, &error);
  ASSERT_TRUE(module) << error;
  ASSERT_EQ(module->Register(), S_OK);
}

void InBrowserTest::StartBrowser() {
  // No session bus: GLib would otherwise autolaunch one for the shared X display, and it would
  // outlive this test with an accessibility bus in this test's deleted folders.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE);
  app_ = host::BrowserApplication::create();
  ASSERT_TRUE(app_->register_application());
}

void InBrowserTest::CloseBrowser(bool untilDeleted) {
  // A test may have closed the browser itself, or never started it, before TearDown calls this
  // again.
  if (!app_) return;
  // Closing takes the add-ons down (OnQuit, bands closed, helpers unsited) and hides the window.
  for (auto* window : std::vector<BrowserWindow*>(app_->windows())) window->close();
  EXPECT_TRUE(WaitUntil([&] {
    const auto& left = app_->windows();
    if (untilDeleted) return left.empty();
    return std::none_of(left.begin(), left.end(),
                        [](BrowserWindow* w) { return w->get_visible(); });
  }));
  // The modules are reached through `app_`, so they are unloaded before the last step drops it.
  app_->addons().UnloadModules();
  app_.reset();
}

bool InBrowserTest::WaitForLoad(BrowserWindow* window, const std::function<void()>& start) {
  bool finished = false;
  gulong handler =
      g_signal_connect(window->webView(), "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                       }),
                       &finished);
  // The handler is connected first, so a load that `start` sets off cannot finish unnoticed.
  if (start) start();
  const bool loaded = WaitUntil([&] { return finished; });
  // The handler holds the address of the local `finished`, so it is removed on timeout too.
  g_signal_handler_disconnect(window->webView(), handler);
  return loaded;
}

BrowserWindow* InBrowserTest::OpenAndLoad(const std::string& address) {
  BrowserWindow* window = app_->OpenWindow(address);
  EXPECT_TRUE(WaitForLoad(window)) << address << " did not load";
  return window;
}

std::string InBrowserTest::Evaluate(BrowserWindow* window, const std::string& script) {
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
          // The conversion follows JavaScript's own rules, so a boolean result arrives as "true"
          // or "false".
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

PageServer::PageServer(Page page)
    : page_(std::move(page)), server_(soup_server_new(nullptr, nullptr)) {
  soup_server_add_handler(server_, nullptr, &PageServer::Handle, this, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system pick a free port; the address is read back below.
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
  // Url appends a path that begins with a slash, so keeping this one would double it.
  if (!base_.empty() && base_.back() == '/') base_.pop_back();
}

PageServer::PageServer(const std::string& page)
    : PageServer([page](const std::string&) { return page; }) {}

PageServer::~PageServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

void PageServer::Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                        gpointer self) {
  const std::string body = static_cast<PageServer*>(self)->page_(path);
  soup_server_message_set_status(message, 200, nullptr);
  // The body is a local string, so the message must take its own copy.
  soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(),
                                   body.size());
}

}  // namespace stashwell::test
