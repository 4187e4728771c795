#pragma once
// What a web view has loaded for its current page: every resource the engine reported as it
// started loading it (its bytes stay with the engine, asked for when a snapshot needs them), and
// why the last load failed, if it did. UI side.

#include <webkit/webkit.h>

#include <string>

namespace stashwell::capture {

// Starts keeping track of `view`'s resources; a second call changes nothing. Resources the view
// loaded before the first call are not known (a snapshot fetches them).
void TrackViewResources(WebKitWebView* view);

// The resource the current page loaded from `address` (after redirects), the latest if several;
// nullptr when there is none. Borrowed: valid until the view's next page.
WebKitWebResource* FindViewResource(WebKitWebView* view, const std::string& address);

// Why the view's current page failed to load ("" when it did not fail or is not tracked).
std::string ViewLoadFailure(WebKitWebView* view);

}  // namespace stashwell::capture
