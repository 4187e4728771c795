// Entry point of the page-side module, loaded by WebKit into every web process.

#include <webkit/webkit-web-process-extension.h>

#include "page/PageController.h"

#define STASHWELL_PAGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void OnPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer world) {
  stashwell::pageside::PageController::Attach(page, static_cast<WebKitScriptWorld*>(world));
}

}  // namespace

STASHWELL_PAGE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant*) {
  // One isolated world for all of the add-on's reads and writes, for the life of the process.
  WebKitScriptWorld* isolated = webkit_script_world_new_with_name("stashwell");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(stashwell::pageside::PageController::OnWindowObjectCleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), isolated);
}
