#pragma once
// UI side of the wire contract: sends one request to the page side of a web view and hands its
// reply parameters to a callback on the main loop.

#include <webkit/webkit.h>

#include <functional>

#include "platform/dom/PageProtocol.h"

namespace stashwell::dom {

// `reply` is the reply's parameters, or nullptr when the page side did not answer (no module in
// the web process, the page went away, the message was not understood, no answer in time).
// `reply` is borrowed.
using ReplyCallback = std::function<void(GVariant* reply)>;

// Sends `name` with `params` (a floating or owned GVariant, consumed; may be nullptr). `done` is
// called exactly once; a reply later than `timeoutMs` (a page whose own script hangs its web
// process) counts as none, and is dropped when it comes.
void SendToPage(WebKitWebView* view, const char* name, GVariant* params, ReplyCallback done,
                unsigned timeoutMs = page::kReplyTimeoutMs);

}  // namespace stashwell::dom
