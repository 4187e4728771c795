#pragma once
// The resources a snapshot keeps inside: their bytes are taken from what the web view already
// loaded, fetched only when it did not (a lazy image not yet shown), within a time budget, and
// written in as data: addresses. Each resource is made ready (its data: address, its text as a
// stylesheet) on a worker thread as soon as its bytes arrive, and the body goes into a stream
// part by part as the resources it needs are in, while the others are still on their way. UI side.

#include <webkit/webkit.h>

#include <functional>
#include <memory>

#include "capture/BodyStream.h"
#include "capture/ResourceCounts.h"
#include "platform/dom/PageProtocol.h"

namespace stashwell::capture {

// Fills in the tokens of the page's text, which `stream` holds as its source (saved.text is not
// used), putting the body into `stream` and ending it; then calls `done` on the main loop with
// how the resources fared (nonce and resources emptied).
void InlineResources(WebKitWebView* view, page::SavedText saved,
                     std::shared_ptr<BodyStream> stream, const ResourceLimits& limits,
                     std::function<void(page::SavedText, ResourceCounts)> done);

}  // namespace stashwell::capture
