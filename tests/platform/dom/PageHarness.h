#pragma once
// One real web view per test process, with the page-side module loaded into its web processes
// and a local HTTP server on 127.0.0.1 for the test pages. Everything waits on the main loop with
// a timeout.

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/dom/PageProtocol.h"

namespace stashwell::test {

class PageHarness {
 public:
  // The process's harness, made on first use (GTK, the web context, the view, the server).
  static PageHarness& Get();

  WebKitWebView* view() const { return view_; }
  GtkWidget* window() const { return window_; }
  // Shows the view's window (800 by 600) and waits until it is mapped. Only for a test process on
  // a display of its own: on a shared one, windows of other tests overlap it and take its focus.
  bool Show();
  WebKitWebContext* context() const { return context_; }

  // Serves `body` at `path` ("/page.html") from the local server; returns its address.
  std::string Serve(const std::string& path, const std::string& body,
                    const std::string& type = "text/html");
  std::string ServerUrl(const std::string& path) const;

  // Loads and waits until the document's readyState is "complete".
  bool Load(const std::string& uri);
  // Loads markup as if it came from `baseUri` (any scheme, port and path).
  bool LoadHtml(const std::string& html, const std::string& baseUri);

  // Runs `script` (a function body; `return` gives the result) in a world of the test's own, or in
  // the page's main world, and returns the result as text ("" for undefined); nothing on error.
  std::optional<std::string> Eval(const std::string& script, bool mainWorld = false);
  // Eval, failing the test when the script throws.
  std::string Js(const std::string& script, bool mainWorld = false);

  // Iterates the main loop until `done` holds or `timeoutMs` passes; returns `done()`.
  bool RunUntil(const std::function<bool()>& done, int timeoutMs = 8000);
  // Starts an operation that reports a status and waits for it; kUnexpected on timeout.
  page::Status Wait(const std::function<void(std::function<void(page::Status)>)>& start);

 private:
  PageHarness();
  bool WaitForComplete();

  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  struct Server;
  Server* server_ = nullptr;
  std::string extensionDir_;
  bool loading_ = false;
};

}  // namespace stashwell::test
