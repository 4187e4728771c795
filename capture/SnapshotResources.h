#pragma once
// The resources a snapshot keeps inside: their bytes are taken from what the web view already
// loaded, fetched only when it did not (a lazy image not yet shown), within a time budget, and
// written in as data: addresses. UI side.

#include <webkit/webkit.h>

#include <functional>

#include "capture/ResourceCounts.h"
#include "platform/dom/PageProtocol.h"

namespace stashwell::capture {

// Fills in the tokens of `saved.text` (nonce and resources emptied afterwards) and calls `done`
// on the main loop. The text itself is rewritten on a worker thread.
void InlineResources(WebKitWebView* view, page::SavedText saved, const ResourceLimits& limits,
                     std::function<void(page::SavedText, ResourceCounts)> done);

}  // namespace stashwell::capture
