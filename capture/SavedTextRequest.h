#pragma once
// UI side of the snapshot text: asks the page a web view shows for it, and fills in the resources
// it keeps inside.

#include <webkit/webkit.h>

#include <functional>
#include <memory>

#include "capture/BodyStream.h"
#include "capture/SnapshotResources.h"
#include "platform/dom/PageProtocol.h"

namespace stashwell::capture {

// Calls `done` once with the complete snapshot text of the view's current page (WTF-8) and how
// its resources fared. Status kFail and empty texts when the page side does not answer; kAbort
// when the view's web process stops responding meanwhile (a page stuck in its own script), which
// is known within a few seconds. The reply is checked on a worker thread.
void CaptureSnapshot(WebKitWebView* view, const ResourceLimits& limits,
                     std::function<void(page::SavedText, ResourceCounts)> done);

// Called on the main loop as soon as the page's text is in (`saved` has its status, title and
// addresses; the text itself is `stream`'s source): starts whatever takes the stream's parts,
// on a thread of its own, since they come as the resources arrive, and returns true; or returns
// false to go no further.
using SnapshotStart =
    std::function<bool(const page::SavedText& saved, std::shared_ptr<BodyStream> stream)>;

// As CaptureSnapshot, but the body goes into a stream as its parts become final, never gathered
// into one text: `start` gets the stream once the page's text is in, and `done` follows once the
// stream has ended (saved.text empty). When the page does not answer or fails, only `done` is
// called; when `start` returns false, nothing more is.
void CaptureSnapshotStream(WebKitWebView* view, const ResourceLimits& limits, SnapshotStart start,
                           std::function<void(page::SavedText, ResourceCounts)> done);

// CaptureSnapshot with the default limits, for callers that need only the text.
void RequestSavedText(WebKitWebView* view, std::function<void(page::SavedText)> done);

}  // namespace stashwell::capture
