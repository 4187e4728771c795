#pragma once
// The real browser with stashwell.so registered into a private registry: a BrowserApplication on
// the test's display, real WebKit views on a local page, and ways to talk to the page.

#include <libsoup/soup.h>
#include "host/BrowserApplication.h"
#include "host/WindowAddons.h"
#include "module/StashwellIds.h"
#include "platform/dom/PageChannel.h"
#include "platform/dom/PageProtocol.h"
#include "tests/browser/manager/InBrowserFixture.h"
#include "tests/support/TestEnvironment.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace stashwell::test {

using host::BrowserApplication;
using host::BrowserWindow;

class ManagerInHostTest : public InBrowserTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegisterModule(STASHWELL_MODULE_PATH));
    WriteFile(
        temp_.root() + "/page.html",
        "<html><head><title>t</title></head><body>page"
        "<img id='note' src='stashwell-resource:///notes/annotation-close.png'></body></html>");
    StartBrowser();
  }

  using InBrowserTest::OpenAndLoad;
  BrowserWindow* OpenAndLoad() { return OpenAndLoad("file://" + temp_.root() + "/page.html"); }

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
  host::BandHost& Bands(BrowserWindow* window) { return app_->AddonsOf(window)->bands(); }
  std::string Collection() { return ReadFile(temp_.home() + "stashwell.xml"); }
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
