/*
 * Sends a request to the page side of a web view and turns whatever comes back, a reply, an error
 * or silence, into one call of the callback. The reply handler and a GLib timer each own a
 * heap-allocated PendingPtr to the same Pending, so it lives until both are through, and the first
 * to call Finish wins.
 */
#include "platform/dom/PageChannel.h"

#include <memory>

#include "platform/dom/PageProtocol.h"

namespace stashwell::dom {
namespace {

// One request in flight: answered once, by the reply or by the timeout, whichever comes first.
struct Pending {
  ReplyCallback done;
  guint timer = 0;
  bool finished = false;

  // The flag is set before `done` runs, so a second call from the other path, or from within the
  // callback, does nothing. Removing the timer also frees its PendingPtr; OnTimeout zeroes `timer`
  // first, so a source that is already ending is not removed again.
  void Finish(GVariant* reply) {
    if (finished) return;
    finished = true;
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    if (done) done(reply);
  }
};
using PendingPtr = std::shared_ptr<Pending>;

void OnReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingPtr> pending(static_cast<PendingPtr*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) g_error_free(error);
  (*pending)->Finish(reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr);
  // Released after Finish, because the parameters handed to the callback belong to this message.
  if (reply != nullptr) g_object_unref(reply);
}

gboolean OnTimeout(gpointer data) {
  PendingPtr& pending = *static_cast<PendingPtr*>(data);
  pending->timer = 0;  // this source ends here
  pending->Finish(nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

void SendToPage(WebKitWebView* view, const char* name, GVariant* params, ReplyCallback done,
                unsigned timeoutMs) {
  // A refused request is answered before SendToPage returns, so callers must be ready for the
  // callback inside the call.
  if (view == nullptr || !page::IsProtocolName(name)) {
    if (params != nullptr) g_variant_unref(g_variant_ref_sink(params));
    if (done) done(nullptr);
    return;
  }
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  pending->timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, timeoutMs, OnTimeout, new PendingPtr(pending),
                         [](gpointer data) { delete static_cast<PendingPtr*>(data); });
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(name, params), nullptr,
                                       OnReply, new PendingPtr(pending));
}

}  // namespace stashwell::dom
