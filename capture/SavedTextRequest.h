#pragma once
// UI side of the snapshot text: asks the page a web view shows for it.

#include <webkit/webkit.h>

#include <functional>

#include "platform/dom/PageProtocol.h"

namespace stashwell::capture {

// Calls `done` with the snapshot text of the view's current page (status kFail and empty texts
// when the page side does not answer).
void RequestSavedText(WebKitWebView* view, std::function<void(page::SavedText)> done);

}  // namespace stashwell::capture
