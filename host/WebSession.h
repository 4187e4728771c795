#pragma once
// The one web context and network session of a browser process. It must exist, with the page-side
// modules and their sandbox folders set, before the first web view is created.

#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

#include "host/ExtensionFolder.h"

namespace stashwell::host {

class WebSession {
 public:
  // Sets up the context to load `pageModules` (full paths of page-side .so files) into every web
  // process, inside WebKit's sandbox. Problems with a module are written to stderr.
  explicit WebSession(const std::vector<std::string>& pageModules);
  ~WebSession();
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  // A new web view of this session; with `related` it shares that view's web process (pop-ups).
  WebKitWebView* CreateView(WebKitWebView* related) const;

  WebKitWebContext* context() const { return context_; }
  const ExtensionFolder& extensions() const { return *extensions_; }

 private:
  std::unique_ptr<ExtensionFolder> extensions_;
  WebKitWebContext* context_ = nullptr;
  WebKitNetworkSession* network_ = nullptr;
};

}  // namespace stashwell::host
