#pragma once
// The real browser for GUI tests: an add-on module registered into the test's private registry, a
// BrowserApplication on the test's display, windows whose pages are waited for, script run in them.

#include <libsoup/soup.h>
#include "host/BrowserApplication.h"
#include "tests/support/TestEnvironment.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace stashwell::test {

// Runs the main loop until `done` or the timeout; false on timeout.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000);

class InBrowserTest : public TempHomeTest {
 protected:
  void TearDown() override { CloseBrowser(); }

  // Registers the add-on module at `path` into the private registry (fails the test if it cannot).
  void RegisterModule(const std::string& path);
  // Creates and registers the browser application as `app_`; no session bus for it.
  void StartBrowser();
  // Closes every window, expects them all hidden (or, with `untilDeleted`, gone), unloads modules.
  void CloseBrowser(bool untilDeleted = false);
  // Runs `start` (if any) and waits for `window`'s page to finish loading; false on timeout.
  bool WaitForLoad(host::BrowserWindow* window, const std::function<void()>& start = {});
  // Opens a window on `address` and waits for its page to finish loading.
  host::BrowserWindow* OpenAndLoad(const std::string& address);
  // Runs `script` in the page and gives its result as text ("error: ..." when it threw).
  std::string Evaluate(host::BrowserWindow* window, const std::string& script);

  Glib::RefPtr<host::BrowserApplication> app_;
};

// A web server on 127.0.0.1 and a free port that answers each path with the HTML `page` gives.
class PageServer {
 public:
  using Page = std::function<std::string(const std::string& path)>;
  explicit PageServer(Page page);
  // Answers every path with `page`.
  explicit PageServer(const std::string& page);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  // The address of `path` ("/name") on this server.
  std::string Url(const std::string& path) const { return base_ + path; }

 private:
  static void Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer self);

  Page page_;
  SoupServer* server_;
  std::string base_;  // without the trailing slash
};

}  // namespace stashwell::test
