/*
 * Stands between one WebKit view and the add-ons of its window, in both directions. WebKit signals
 * come in through static handlers, which turn them into events fired at the connection point or
 * offer page messages to subscribed sinks; add-on calls go out to the view or to the window's
 * hooks. Add-ons can hold references past the window's life, so Disconnect cuts the object loose,
 * and calls that need the view or a hook then fail with E_FAIL. Sinks run synchronously and may
 * re-enter, so the firing paths hold a reference to the object.
 */
#include "host/BrowserObject.h"

#include <glib.h>

#include "host/AddressText.h"
#include "platform/com/WindowHandle.h"

namespace stashwell::host {
namespace {

// Counts from 1, which leaves 0 free to mean that no document is loaded. Two pages loaded one
// after the other in a fresh process get 1 and 2, whichever windows they are in.
uint64_t NextDocumentId() {
  static uint64_t next = 0;
  return ++next;
}

// A missing view and a view without an address both give an empty string, so callers need no null
// check.
std::string ViewUri(WebKitWebView* view) {
  const gchar* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return uri != nullptr ? uri : "";
}

}  // namespace

HRESULT DocumentObject::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT DocumentObject::GetWebView(void** webView) {
  if (webView == nullptr) return E_POINTER;
  *webView = view_;
  return view_ != nullptr ? S_OK : E_FAIL;
}

HRESULT DocumentObject::GetPageId(uint64_t* pageId) {
  if (pageId == nullptr) return E_POINTER;
  *pageId = view_ != nullptr ? webkit_web_view_get_page_id(view_) : 0;
  return view_ != nullptr ? S_OK : E_FAIL;
}

HRESULT DocumentObject::GetDocumentId(uint64_t* documentId) {
  if (documentId == nullptr) return E_POINTER;
  *documentId = id_;
  return S_OK;
}

// The handlers are connected with this object as their data, which is what lets Disconnect remove
// them all in one call. The view is held as a plain pointer without a reference.
BrowserObject::BrowserObject(WebKitWebView* view, GtkWidget* window, Hooks hooks)
    : view_(view), window_(window), hooks_(std::move(hooks)) {
  events_ = MakeComObject<ConnectionPoint>(static_cast<IConnectionPointContainer*>(this),
                                           DIID_DWebBrowserEvents2);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&BrowserObject::OnDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&BrowserObject::OnLoadChanged), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(&BrowserObject::OnTitleChanged), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(&BrowserObject::OnUserMessage), this);
}

BrowserObject::~BrowserObject() { Disconnect(); }

// Can run twice, from the window and again from the destructor, since the second pass finds the
// view null and the containers empty. Releasing the sinks also breaks the cycle formed when a sink
// holds a reference to this object; the destructor alone could not, as it would never be reached.
void BrowserObject::Disconnect() {
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
  window_ = nullptr;
  hooks_ = {};
  if (events_) events_->Disconnect();
  messageSinks_.clear();
  document_.reset();
}

void BrowserObject::Fire(DISPID id, DispParams params) {
  if (!events_) return;
  // A sink may quit the window from inside; keep this object alive until the round ends.
  ComPtr<IUnknown> keep = Self();
  ComPtr<ConnectionPoint> point = events_;
  point->Fire(id, params);
}

void BrowserObject::FireQuit() {
  if (quitFired_) return;
  // Set before firing, so a sink that triggers FireQuit again from inside the event does not start
  // a second round.
  quitFired_ = true;
  Fire(DISPID_ONQUIT, {});
}

// The arguments follow the BeforeNavigate2 order: browser, address, flags, target frame, post
// data, headers, cancel. The last one points at the local flag, which sinks write through; that
// works because Fire returns only after the sinks have been called.
bool BrowserObject::FireBeforeNavigate(const std::string& url) {
  bool cancel = false;
  Fire(DISPID_BEFORENAVIGATE2, {{Variant(Self()), Variant(url), Variant(int32_t{0}), Variant(""),
                                 Variant(), Variant(""), Variant::BoolRef(&cancel)}});
  return cancel;
}

gboolean BrowserObject::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  // New-window and response decisions get FALSE, which leaves them to other handlers or WebKit's
  // default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(
      webkit_navigation_policy_decision_get_navigation_action(navigation));
  const gchar* uri = webkit_uri_request_get_uri(request);
  if (static_cast<BrowserObject*>(self)->FireBeforeNavigate(uri != nullptr ? uri : "")) {
    // The decision is settled here, so TRUE must follow to stop WebKit from applying its default
    // and loading the page anyway.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Started and redirected loads are passed over. A normal load gives NavigateComplete2 at commit
// and DocumentComplete at finish, both with the same document object in place.
void BrowserObject::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<BrowserObject*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document replaces the old one at commit, before anyone hears of it.
    self->document_ = MakeComObject<DocumentObject>(view, NextDocumentId());
    self->Fire(DISPID_NAVIGATECOMPLETE2, {{Variant(self->Self()), Variant(ViewUri(view))}});
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->Fire(DISPID_DOCUMENTCOMPLETE, {{Variant(self->Self()), Variant(ViewUri(view))}});
  }
}

void BrowserObject::OnTitleChanged(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<BrowserObject*>(data);
  const gchar* title = webkit_web_view_get_title(self->view_);
  self->Fire(DISPID_TITLECHANGE, {{Variant(title != nullptr ? title : "")}});
}

// Messages without the host prefix are left for other handlers. The rest are offered to sinks in
// cookie order, which is the order of subscription, until one claims the message.
gboolean BrowserObject::OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<BrowserObject*>(data);
  const gchar* name = webkit_user_message_get_name(message);
  if (name == nullptr ||
      std::string_view(name).substr(0, kHostMessagePrefix.size()) != kHostMessagePrefix)
    return FALSE;
  ComPtr<IUnknown> keep = self->Self();
  // Copy: a sink may unsubscribe while it is called.
  auto sinks = self->messageSinks_;
  for (auto& [cookie, sink] : sinks) {
    // Skips a sink removed earlier in this round, and all the remaining ones if Disconnect emptied
    // the map. A sink added during the round is not in the copy and first hears the next message.
    if (self->messageSinks_.count(cookie) == 0) continue;
    // S_OK means the sink has taken the message, so later sinks do not see it.
    if (sink->OnPageMessage(message) == S_OK) return TRUE;
  }
  return FALSE;
}

HRESULT BrowserObject::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT BrowserObject::Navigate(std::string_view url, const Variant*, const Variant*,
                                const Variant*, const Variant*) {
  if (view_ == nullptr) return E_FAIL;
  // Add-ons pass addresses and also plain file paths (saved snapshots), as the address entry does.
  // Addresses often come from stored collections; one that is script would run in whatever page
  // the window shows.
  std::string text(url);
  // Trimming comes before the script check so that leading blanks cannot hide the scheme: "\n
  // javascript:x" is tested as "javascript:x". Text that is all blanks becomes empty, as erasing
  // up to npos removes everything.
  text.erase(0, text.find_first_not_of(" \t\r\n"));
  if (IsScriptAddress(text)) return E_INVALIDARG;
  // Add-ons have no working directory of their own here, so the root serves as the base.
  std::string address = NormalizeAddress(text, "/");
  webkit_web_view_load_uri(view_, address.c_str());
  return S_OK;
}

// The band is named by its class id in text form. A null or empty show means visible; otherwise a
// boolean is used as it is and an integer hides the band only when 0, so 2 shows it. Other types
// are refused, and size is ignored.
HRESULT BrowserObject::ShowBrowserBar(const Variant* clsid, const Variant* show, const Variant*) {
  if (clsid == nullptr) return E_INVALIDARG;
  auto text = clsid->AsString();
  auto id = text ? ParseGuid(*text) : std::nullopt;
  if (!id) return E_INVALIDARG;
  bool visible = true;
  if (show != nullptr && !show->IsEmpty()) {
    if (auto b = show->AsBool()) {
      visible = *b;
    } else if (auto i = show->AsInt()) {
      visible = *i != 0;
    } else {
      return E_INVALIDARG;
    }
  }
  if (!hooks_.showBar) return E_FAIL;
  return hooks_.showBar(*id, visible);
}

HRESULT BrowserObject::Quit() {
  if (!hooks_.close) return E_FAIL;
  hooks_.close();
  return S_OK;
}

HRESULT BrowserObject::get_Document(IDispatch** document) {
  if (document == nullptr) return E_POINTER;
  *document = nullptr;
  // No document exists until the first load commits. After that the caller receives its own
  // reference and must release it.
  if (!document_) return E_FAIL;
  *document = static_cast<IDispatch*>(document_.get());
  (*document)->AddRef();
  return S_OK;
}

HRESULT BrowserObject::get_HWND(HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = HwndFromWidget(window_);
  return window_ != nullptr ? S_OK : E_FAIL;
}

// Unlike the view getters, this and get_LocationName succeed without a view and give an empty
// string.
HRESULT BrowserObject::get_LocationURL(std::string* url) {
  if (url == nullptr) return E_POINTER;
  *url = ViewUri(view_);
  return S_OK;
}

HRESULT BrowserObject::get_LocationName(std::string* title) {
  if (title == nullptr) return E_POINTER;
  const gchar* text = view_ != nullptr ? webkit_web_view_get_title(view_) : nullptr;
  *title = text != nullptr ? text : "";
  return S_OK;
}

HRESULT BrowserObject::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid != DIID_DWebBrowserEvents2 || !events_) return CONNECT_E_NOCONNECTION;
  // The temporary pointer lets CopyTo hand the caller a reference of its own, while events_ keeps
  // the one it has.
  return ComPtr<IConnectionPoint>(events_.get()).CopyTo(out);
}

HRESULT BrowserObject::SetStandingProblem(const std::string& text) {
  if (!hooks_.showProblem) return E_FAIL;
  hooks_.showProblem(text);
  return S_OK;
}

// The service is this object itself, so once the service id matches, the request becomes a plain
// QueryInterface.
HRESULT BrowserObject::QueryService(REFGUID service, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (service != SID_SWebBrowserApp) return E_NOINTERFACE;
  return QueryInterface(iid, out);
}

// The view is handed out without an added reference, so the caller must not release it.
HRESULT BrowserObject::GetWebView(void** webView) {
  if (webView == nullptr) return E_POINTER;
  *webView = view_;
  return view_ != nullptr ? S_OK : E_FAIL;
}

HRESULT BrowserObject::GetPageId(uint64_t* pageId) {
  if (pageId == nullptr) return E_POINTER;
  *pageId = view_ != nullptr ? webkit_web_view_get_page_id(view_) : 0;
  return view_ != nullptr ? S_OK : E_FAIL;
}

// The zero written before the first commit matches no real document, since numbering starts at 1.
HRESULT BrowserObject::GetDocumentId(uint64_t* documentId) {
  if (documentId == nullptr) return E_POINTER;
  *documentId = 0;
  if (!document_) return E_FAIL;
  return document_->GetDocumentId(documentId);
}

// The map holds a reference to the sink until it is unsubscribed or Disconnect runs. Cookies are
// not handed out again after removal: if the first sink gets 1 and leaves, the next one gets 2, so
// an old cookie cannot remove a newer sink.
HRESULT BrowserObject::SubscribePageMessages(IHostMessageSink* sink, uint32_t* cookie) {
  if (cookie == nullptr || sink == nullptr) return E_POINTER;
  *cookie = nextMessageCookie_++;
  messageSinks_.emplace(*cookie, ComPtr<IHostMessageSink>(sink));
  return S_OK;
}

// A second call with the same cookie finds nothing to erase and returns E_INVALIDARG, as does any
// call after Disconnect for a sink it dropped.
HRESULT BrowserObject::UnsubscribePageMessages(uint32_t cookie) {
  return messageSinks_.erase(cookie) == 1 ? S_OK : E_INVALIDARG;
}

}  // namespace stashwell::host
