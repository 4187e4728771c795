// A page-side module loaded only by markup_bench, beside the add-on's own. It times, inside the
// web process, one clearing walk over the page's body: either the add-on's walk (the same entry
// point the toggle uses, in an isolated world) or the same walk written in page JavaScript, run in
// the page's main world. Neither figure carries a message round trip or the design-mode switch of
// a press, so the two compare the walks themselves.

#include <webkit/webkit-web-process-extension.h>

#include <cstring>

#include "page/markup/PageTextFormatter.h"
#include "page/dom/DomDocument.h"

#define WALK_TIMER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kFrameKey[] = "stashwell-walk-timer-frame";
// (u) which walk -> (ud) status, milliseconds
constexpr char kWalkMessage[] = "StashwellBench.Walk";
enum Walk : guint32 {
  kAddOnWalk = 0,        // the add-on's walk, in an isolated world, as the toggle runs it
  kPageWalk = 1,         // the walk as page JavaScript writes it, in the page's world
  kAddOnWalkInPage = 2,  // the add-on's walk script run in the page's world (for comparison)
};

// The page's own version of the walk: children first, the inline background compared as
// "#rrggbb", yellow cleared to transparent.
constexpr char kPageWalkName[] = "__stashwellBenchPageWalk";
constexpr char kPageWalkScript[] = R"js((function () {
  function hex(c) {
    const m = /^rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(c);
    return m ? '#' + [m[1], m[2], m[3]].map(n => (+n).toString(16).padStart(2, '0')).join('') : c;
  }
  function walk(e) {
    const children = e.children;
    for (let i = 0; i < children.length; i++) walk(children[i]);
    const c = e.style.backgroundColor;
    if (c && hex(c).toLowerCase() === '#ffff00') e.style.backgroundColor = 'transparent';
  }
  return function () { walk(document.body); return 0; };
})())js";

double AddOnWalk(WebKitFrame* frame, WebKitScriptWorld* world, guint32& status) {
  std::optional<stashwell::dom::DomDocument> doc =
      stashwell::dom::DomDocument::ForFrame(frame, world);
  std::optional<stashwell::dom::DomElement> body = doc ? doc->Body() : std::nullopt;
  if (!body) return -1;
  stashwell::markup::PageTextFormatter formatter(*doc);
  gint64 start = g_get_monotonic_time();
  status = formatter.ClearBackColorIn(*body);
  return (g_get_monotonic_time() - start) / 1000.0;
}

double PageWalk(WebKitFrame* frame, guint32& status) {
  JSCContext* context = webkit_frame_get_js_context(frame);
  // Compiled once per page and kept, as the add-on keeps its own, so both run warm.
  JSCValue* walk = jsc_context_get_value(context, kPageWalkName);
  if (walk == nullptr || !jsc_value_is_function(walk)) {
    if (walk != nullptr) g_object_unref(walk);
    walk = jsc_context_evaluate(context, kPageWalkScript, -1);
    if (walk != nullptr) jsc_context_set_value(context, kPageWalkName, walk);
  }
  double ms = -1;
  if (walk != nullptr && jsc_value_is_function(walk)) {
    gint64 start = g_get_monotonic_time();
    JSCValue* result = jsc_value_function_call(walk, G_TYPE_NONE);
    ms = (g_get_monotonic_time() - start) / 1000.0;
    status = jsc_context_get_exception(context) == nullptr && result != nullptr ? 0 : 0x80004005;
    jsc_context_clear_exception(context);
    if (result != nullptr) g_object_unref(result);
  }
  if (walk != nullptr) g_object_unref(walk);
  g_object_unref(context);
  return ms;
}

void OnWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), kFrameKey, g_object_ref(frame), g_object_unref);
}

gboolean OnMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer world) {
  if (std::strcmp(webkit_user_message_get_name(message), kWalkMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  auto* frame = static_cast<WebKitFrame*>(g_object_get_data(G_OBJECT(page), kFrameKey));
  guint32 status = 0x80004005;
  double ms = -1;
  if (frame != nullptr && params != nullptr &&
      g_variant_is_of_type(params, G_VARIANT_TYPE("(u)"))) {
    guint32 walk = kAddOnWalk;
    g_variant_get(params, "(u)", &walk);
    if (walk == kAddOnWalk) ms = AddOnWalk(frame, static_cast<WebKitScriptWorld*>(world), status);
    if (walk == kPageWalk) ms = PageWalk(frame, status);
    if (walk == kAddOnWalkInPage) ms = AddOnWalk(frame, webkit_script_world_get_default(), status);
  }
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kWalkMessage, g_variant_new("(ud)", status, ms)));
  return TRUE;
}

void OnPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer world) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnMessage), world);
}

}  // namespace

WALK_TIMER_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant*) {
  WebKitScriptWorld* world = webkit_script_world_new_with_name("stashwell-walk-timer");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(OnWindowObjectCleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), world);
}
