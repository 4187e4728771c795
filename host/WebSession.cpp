/*
 * Builds the one web context and network session of the browser process, loading the page-side
 * modules into the context and keeping website data on disk, or in memory when its folders cannot
 * be made.
 */
#include "host/WebSession.h"

#include <cstdlib>
#include <iostream>

#include "platform/paths/Directories.h"

namespace stashwell::host {
namespace {

// Website data lives beside the registry hives, so a test's private config folder holds it too.
WebKitNetworkSession* NewNetworkSession() {
  std::string base = ConfigDirectory() + "web/";
  std::string data = base + "data";
  std::string cache = base + "cache";
  // Both folders must exist: if either fails, the session is ephemeral and browsing goes on
  // without stored data.
  if (!EnsureDirectory(data, 0700) || !EnsureDirectory(cache, 0700)) {
    std::cerr << "stashwell: cannot create " << base << "; website data is kept in memory only\n";
    return webkit_network_session_new_ephemeral();
  }
  return webkit_network_session_new(data.c_str(), cache.c_str());
}

}  // namespace

WebSession::WebSession(const std::vector<std::string>& pageModules)
    : extensions_(std::make_unique<ExtensionFolder>(pageModules)) {
  for (const auto& problem : extensions_->problems()) std::cerr << "stashwell: " << problem << "\n";
  context_ = webkit_web_context_new();
  // When the extension folder is not usable the context still exists, and pages load without the
  // page-side modules.
  if (extensions_->ok()) {
    webkit_web_context_set_web_process_extensions_directory(context_,
                                                            extensions_->folder().c_str());
    for (const auto& path : extensions_->sandboxPaths())
      webkit_web_context_add_path_to_sandbox(context_, path.c_str(), TRUE);
  }
  network_ = NewNetworkSession();
}

WebSession::~WebSession() {
  // The members go after this body, so the extension folder outlives the references held here.
  g_clear_object(&network_);
  g_clear_object(&context_);
}

WebKitWebView* WebSession::CreateView(WebKitWebView* related) const {
  // A related view takes its context and session from the view it shares a process with, so
  // neither is passed.
  if (related != nullptr)
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr));
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                      "network-session", network_, nullptr));
}

}  // namespace stashwell::host
