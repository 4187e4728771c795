#pragma once
// UI side of the snapshot text: asks the page a web view shows for it, and fills in the resources
// it keeps inside.

#include <webkit/webkit.h>

#include <functional>

#include "capture/SnapshotResources.h"
#include "platform/dom/PageProtocol.h"

namespace stashwell::capture {

// Calls `done` once with the complete snapshot text of the view's current page (WTF-8) and how
// its resources fared. Status kFail and empty texts when the page side does not answer; kAbort
// when the view's web process stops responding meanwhile (a page stuck in its own script), which
// is known within a few seconds. The reply is checked on a worker thread.
void CaptureSnapshot(WebKitWebView* view, const ResourceLimits& limits,
                     std::function<void(page::SavedText, ResourceCounts)> done);

// CaptureSnapshot with the default limits, for callers that need only the text.
void RequestSavedText(WebKitWebView* view, std::function<void(page::SavedText)> done);

}  // namespace stashwell::capture
