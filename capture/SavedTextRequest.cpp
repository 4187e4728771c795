#include "capture/SavedTextRequest.h"

#include <memory>
#include <optional>

#include "capture/BackgroundWork.h"
#include "capture/ViewResources.h"
#include "platform/dom/PageChannel.h"

namespace stashwell::capture {
namespace {

// One request: answered once, by the page, or as soon as its web process is known to hang.
struct Request {
  WebKitWebView* view = nullptr;  // a reference of our own until answered
  ResourceLimits limits;
  std::function<void(page::SavedText, ResourceCounts)> done;
  gulong watch = 0;
  gulong started = 0;
  guint startTimer = 0;
  bool answered = false;

  void StopWatching() {
    if (watch != 0) g_signal_handler_disconnect(view, watch);
    if (started != 0) g_signal_handler_disconnect(view, started);
    if (startTimer != 0) g_source_remove(startTimer);
    watch = started = 0;
    startTimer = 0;
  }
  ~Request() {
    StopWatching();
    g_object_unref(view);
  }
};
using RequestPtr = std::shared_ptr<Request>;

void Fail(const RequestPtr& request, page::Status status) {
  page::SavedText failed;
  failed.status = status;
  if (request->done) request->done(std::move(failed), {});
}

void OnReply(const RequestPtr& request, GVariant* reply) {
  if (request->answered) return;
  request->answered = true;
  request->StopWatching();
  if (reply == nullptr) return Fail(request, page::kFail);
  auto decoded = std::make_shared<std::optional<page::SavedText>>();
  GVariant* held = g_variant_ref(reply);
  // Tens of megabytes are checked here: off the main loop.
  RunOffMainLoop(
      [decoded, held] {
        *decoded = page::DecodeSavedText(held);
        g_variant_unref(held);
      },
      [request, decoded] {
        if (!decoded->has_value()) return Fail(request, page::kFail);
        if (page::Failed((*decoded)->status)) return Fail(request, (*decoded)->status);
        InlineResources(request->view, std::move(**decoded), request->limits, request->done);
      });
}

void NotResponding(RequestPtr request) {
  if (request->answered) return;
  request->answered = true;
  request->StopWatching();
  Fail(request, page::kAbort);
}

void OnResponsive(GObject* view, GParamSpec*, gpointer data) {
  if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view))) return;
  NotResponding(*static_cast<RequestPtr*>(data));
}

gboolean OnPageMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), page::kSavedTextStarted) != 0) return FALSE;
  Request& request = **static_cast<RequestPtr*>(data);
  // Begun: from here on a slow answer is a large page, not a hung one.
  if (request.startTimer != 0) g_source_remove(request.startTimer);
  request.startTimer = 0;
  return TRUE;
}

void DeleteRequestPtr(gpointer data, GClosure*) { delete static_cast<RequestPtr*>(data); }

}  // namespace

void CaptureSnapshot(WebKitWebView* view, const ResourceLimits& limits,
                     std::function<void(page::SavedText, ResourceCounts)> done) {
  if (view == nullptr) {
    if (done) done(page::SavedText{}, {});
    return;
  }
  TrackViewResources(view);
  auto request = std::make_shared<Request>();
  request->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  request->limits = limits;
  request->done = std::move(done);
  if (!webkit_web_view_get_is_web_process_responsive(view)) return Fail(request, page::kAbort);
  request->watch = g_signal_connect_data(view, "notify::is-web-process-responsive",
                                         G_CALLBACK(OnResponsive), new RequestPtr(request),
                                         DeleteRequestPtr, GConnectFlags{});
  request->started = g_signal_connect_data(view, "user-message-received", G_CALLBACK(OnPageMessage),
                                           new RequestPtr(request), DeleteRequestPtr,
                                           GConnectFlags{});
  request->startTimer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, page::kStartTimeoutMs,
      [](gpointer data) {
        RequestPtr waiting = *static_cast<RequestPtr*>(data);
        waiting->startTimer = 0;  // this source ends here
        NotResponding(waiting);
        return G_SOURCE_REMOVE;
      },
      new RequestPtr(request), [](gpointer data) { delete static_cast<RequestPtr*>(data); });
  dom::SendToPage(view, page::kSavedText, nullptr,
                  [request](GVariant* reply) { OnReply(request, reply); });
}

void RequestSavedText(WebKitWebView* view, std::function<void(page::SavedText)> done) {
  CaptureSnapshot(view, ResourceLimits{}, [done = std::move(done)](page::SavedText saved,
                                                                   ResourceCounts) {
    if (done) done(std::move(saved));
  });
}

}  // namespace stashwell::capture
