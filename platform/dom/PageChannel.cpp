#include "platform/dom/PageChannel.h"

#include <memory>

#include "platform/dom/PageProtocol.h"

namespace stashwell::dom {
namespace {

struct Pending {
  ReplyCallback done;
};

void OnReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) g_error_free(error);
  GVariant* params = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
  if (pending->done) pending->done(params);
  if (reply != nullptr) g_object_unref(reply);
}

}  // namespace

void SendToPage(WebKitWebView* view, const char* name, GVariant* params, ReplyCallback done) {
  if (view == nullptr || !page::IsProtocolName(name)) {
    if (params != nullptr) g_variant_unref(g_variant_ref_sink(params));
    if (done) done(nullptr);
    return;
  }
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(name, params), nullptr,
                                       OnReply, new Pending{std::move(done)});
}

}  // namespace stashwell::dom
