// A page-side module for the host tests, loaded by WebKit into every web process. When a document
// has loaded it tells the UI side "Stashwell.Test.Loaded" (with the address) and, to show that only
// the add-on's own messages are routed, "Other.Loaded"; it answers "Stashwell.Test.Ping" with
// "Stashwell.Test.Pong" carrying the same text.

#include <webkit/webkit-web-process-extension.h>

#include <cstring>

namespace {

void Send(WebKitWebPage* page, const char* name) {
  const char* uri = webkit_web_page_get_uri(page);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(name, g_variant_new_string(uri ? uri : "")), nullptr, nullptr,
      nullptr);
}

void OnDocumentLoaded(WebKitWebPage* page, gpointer) {
  Send(page, "Other.Loaded");
  Send(page, "Stashwell.Test.Loaded");
}

gboolean OnMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), "Stashwell.Test.Ping") != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  webkit_user_message_send_reply(
      message,
      webkit_user_message_new("Stashwell.Test.Pong",
                              parameters != nullptr ? g_variant_ref(parameters) : nullptr));
  return TRUE;
}

void OnPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "document-loaded", G_CALLBACK(OnDocumentLoaded), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnMessage), nullptr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
