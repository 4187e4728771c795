#pragma once
// Messages between an add-on's UI side and its page side, offered by the browser object next to
// IHostWebView. Page-side modules send WebKit user messages whose names start with "Stashwell.";
// the browser hands each to the subscribed add-on sinks of the window, in subscription order, until
// one handles it. UI-to-page messages go through webkit_web_view_send_message_to_page on the view
// that IHostWebView::GetWebView gives.

#include <cstdint>
#include <string_view>

#include "platform/com/Unknown.h"

typedef struct _WebKitUserMessage WebKitUserMessage;

namespace stashwell {

// Page messages are routed only when their names start with this.
constexpr std::string_view kHostMessagePrefix = "Stashwell.";

struct IHostMessageSink : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{5B0E5E1A-6B8B-4C55-9E0C-3C1B7B2F64D1}");
  // A message from the window's page side. S_OK when the sink handled it (it then owns the duty to
  // reply with webkit_user_message_send_reply when the sender waits for one); S_FALSE to pass it
  // on. The message is valid during the call; take a reference to keep it.
  virtual HRESULT OnPageMessage(WebKitUserMessage* message) = 0;
};

struct IHostMessages : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{0F3C9D26-1E47-4B7E-8A55-9C2D6F1B7A30}");
  // Subscribes a sink (held with a reference) to the window's page messages; cookie never 0.
  virtual HRESULT SubscribePageMessages(IHostMessageSink* sink, uint32_t* cookie) = 0;
  // Ends a subscription; E_INVALIDARG for an unknown cookie.
  virtual HRESULT UnsubscribePageMessages(uint32_t cookie) = 0;
};

}  // namespace stashwell
