/*
 * Asks the web page for its text and turns the reply into a stream that the resources are then
 * written into. A Request is shared by the signal handlers, timers and message callback around it;
 * the first that settles it sets `answered`, and the others then do nothing. A good reply goes
 * from the main loop to a worker that reads the memory file, then back to `start` and
 * InlineResources. CaptureSnapshot builds on that path by collecting the stream into one string,
 * and RequestSavedText builds on CaptureSnapshot.
 */
#include "capture/SavedTextRequest.h"

#include <memory>
#include <optional>

#include "capture/BackgroundWork.h"
#include "capture/ViewResources.h"
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "capture/SavedTextBody.h"

namespace stashwell::capture {
namespace {

// One request: answered once, by the page, or as soon as its web process is known to hang.
struct Request {
  WebKitWebView* view = nullptr;  // a reference of our own until answered
  ResourceLimits limits;
  SnapshotStart start;
  std::function<void(page::SavedText, ResourceCounts)> done;
  gulong watch = 0;
  gulong started = 0;
  guint startTimer = 0;
  guint replyTimer = 0;
  bool answered = false;

  // Each handler and timer owns a RequestPtr, and the request owns a reference to the view, so
  // they keep each other alive until this breaks the ring. The ids are zeroed because the
  // destructor calls this again and an id must not be removed twice.
  void StopWatching() {
    if (watch != 0) g_signal_handler_disconnect(view, watch);
    if (started != 0) g_signal_handler_disconnect(view, started);
    if (startTimer != 0) g_source_remove(startTimer);
    if (replyTimer != 0) g_source_remove(replyTimer);
    watch = started = 0;
    startTimer = replyTimer = 0;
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

// The reply's text is read from its memory file and checked on a worker thread; nothing of its
// size passes through the main loop.
void OnReply(const RequestPtr& request, WebKitUserMessage* reply) {
  // The reply timer and the message callback both end here, so a reply that comes after the
  // timeout, or after NotResponding, is dropped.
  if (request->answered) return;
  request->answered = true;
  request->StopWatching();
  std::optional<page::SavedText> decoded =
      reply != nullptr ? page::DecodeSavedText(webkit_user_message_get_parameters(reply))
                       : std::nullopt;
  if (!decoded) return Fail(request, page::kFail);
  if (page::Failed(decoded->status)) return Fail(request, decoded->status);
  GUnixFDList* descriptors = webkit_user_message_get_fd_list(reply);
  // g_unix_fd_list_get returns a duplicate, so this descriptor is ours to close and outlives the
  // reply, which the message callback releases while the worker may still be reading.
  int fd = -1;
  if (decoded->textHandle >= 0 && descriptors != nullptr &&
      decoded->textHandle < g_unix_fd_list_get_length(descriptors))
    fd = g_unix_fd_list_get(descriptors, decoded->textHandle, nullptr);
  // A missing descriptor is acceptable only for an empty text: with textBytes 0 the worker skips
  // the read and reports success, with textBytes 5 the request fails here.
  if (fd < 0 && decoded->textBytes > 0) return Fail(request, page::kFail);
  auto text = std::make_shared<std::pair<page::SavedText, bool>>(std::move(*decoded), false);
  RunOffMainLoop(
      [text, fd] {
        text->second = fd < 0 || ReadTextFromFile(fd, text->first.textBytes, &text->first.text);
        if (fd >= 0) close(fd);
      },
      [request, text] {
        if (!text->second) return Fail(request, page::kFail);
        page::SavedText& saved = text->first;
        auto stream = std::make_shared<BodyStream>(std::move(saved.text));
        saved.text.clear();
        // A refusal ends the request without calling `done`; an empty `start` counts as consent.
        if (request->start && !request->start(saved, stream)) return;
        InlineResources(request->view, std::move(saved), std::move(stream), request->limits,
                        request->done);
      });
}

// Takes the pointer by value, so that the request stays alive through Fail without relying on the
// RequestPtr of the handler or timer that StopWatching removes.
void NotResponding(RequestPtr request) {
  if (request->answered) return;
  request->answered = true;
  request->StopWatching();
  Fail(request, page::kAbort);
}

void OnResponsive(GObject* view, GParamSpec*, gpointer data) {
  // The property notifies in both directions; a process that has become responsive again changes
  // nothing.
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

void CaptureSnapshotStream(WebKitWebView* view, const ResourceLimits& limits, SnapshotStart start,
                           std::function<void(page::SavedText, ResourceCounts)> done) {
  if (view == nullptr) {
    if (done) done(page::SavedText{}, {});
    return;
  }
  TrackViewResources(view);
  auto request = std::make_shared<Request>();
  request->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  request->limits = limits;
  request->start = std::move(start);
  request->done = std::move(done);
  // notify reports only changes, so a process that already hangs would not trigger the handler
  // below and is checked for here. Nothing is registered yet, so Fail alone is enough.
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
  // A page that began but never ends (or a web process that went away) gets an answer too.
  request->replyTimer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, page::kReplyTimeoutMs,
      [](gpointer data) {
        RequestPtr waiting = *static_cast<RequestPtr*>(data);
        // Returning G_SOURCE_REMOVE ends this source too, so StopWatching, reached through
        // OnReply, must not see its id.
        waiting->replyTimer = 0;
        OnReply(waiting, nullptr);
        return G_SOURCE_REMOVE;
      },
      new RequestPtr(request), [](gpointer data) { delete static_cast<RequestPtr*>(data); });
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(page::kSavedText, nullptr), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<RequestPtr> waiting(static_cast<RequestPtr*>(data));
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        OnReply(*waiting, reply);
        if (reply != nullptr) g_object_unref(reply);
      },
      new RequestPtr(request));
}

void CaptureSnapshot(WebKitWebView* view, const ResourceLimits& limits,
                     std::function<void(page::SavedText, ResourceCounts)> done) {
  // The text is gathered from the stream on a thread of its own while the resources come in;
  // `done` follows both that and the resources.
  struct Gathered {
    std::string text;
    bool started = false, taken = false, filled = false;
    page::SavedText saved;
    ResourceCounts counts;
    std::function<void(page::SavedText, ResourceCounts)> done;
    // Called after each of two events that may come in either order: the text taken and the
    // resources filled in. The first call returns and the second delivers. If the page failed,
    // `start` was not called, so `started` is false and the filled event alone is enough.
    void Maybe() {
      if (!filled || (started && !taken)) return;
      saved.text = std::move(text);
      if (done) done(std::move(saved), counts);
    }
  };
  auto gathered = std::make_shared<Gathered>();
  gathered->done = std::move(done);
  CaptureSnapshotStream(
      view, limits,
      [gathered](const page::SavedText&, std::shared_ptr<BodyStream> stream) {
        // Set before the thread starts, so that Maybe waits for the text if the resources finish
        // first.
        gathered->started = true;
        RunOnOwnThread([gathered, stream] { gathered->text = TakeBodyText(*stream); },
                       [gathered] {
                         gathered->taken = true;
                         gathered->Maybe();
                       });
        return true;
      },
      [gathered](page::SavedText saved, ResourceCounts counts) {
        gathered->saved = std::move(saved);
        gathered->counts = counts;
        gathered->filled = true;
        gathered->Maybe();
      });
}

void RequestSavedText(WebKitWebView* view, std::function<void(page::SavedText)> done) {
  CaptureSnapshot(view, ResourceLimits{}, [done = std::move(done)](page::SavedText saved,
                                                                   ResourceCounts) {
    if (done) done(std::move(saved));
  });
}

}  // namespace stashwell::capture
