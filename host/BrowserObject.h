#pragma once
// The browser window as add-ons see it: IWebBrowser2 with its DWebBrowserEvents2 connection point,
// the browser application service, and this host's IHostWebView and IHostMessages. One per window;
// it turns the web view's WebKit signals into browser events.

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <string>

#include "host/HostMessages.h"
#include "host/WindowProblem.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/WebBrowser.h"

namespace stashwell::host {

// One loaded document: its identity is the object, its number is unique in the process.
class DocumentObject final : public ComObject<IDispatch, IHostWebView> {
 public:
  DocumentObject(WebKitWebView* view, uint64_t id) : view_(view), id_(id) {}
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT Invoke(DISPID, const DispParams&, Variant*) override { return DISP_E_MEMBERNOTFOUND; }
  HRESULT GetWebView(void** webView) override;
  HRESULT GetPageId(uint64_t* pageId) override;
  HRESULT GetDocumentId(uint64_t* documentId) override;

 private:
  WebKitWebView* view_;
  uint64_t id_;
};

class BrowserObject final
    : public ComObject<IWebBrowser2, IConnectionPointContainer, IServiceProvider, IHostWebView,
                       IHostMessages, IHostWindowProblem> {
 public:
  struct Hooks {
    std::function<HRESULT(const CLSID& band, bool show)> showBar;  // ShowBrowserBar
    std::function<void()> close;                                   // closes the window (later)
    std::function<void(const std::string&)> showProblem;           // SetStandingProblem
  };
  BrowserObject(WebKitWebView* view, GtkWidget* window, Hooks hooks);
  ~BrowserObject() override;

  // Fires OnQuit once; later calls do nothing.
  void FireQuit();
  // Drops the web view, the sinks and the hooks: the window is going away.
  void Disconnect();

  // IDispatch: no members of its own.
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT Invoke(DISPID, const DispParams&, Variant*) override { return DISP_E_MEMBERNOTFOUND; }
  // IWebBrowser2. Navigate takes addresses and file paths; script addresses (javascript:,
  // vbscript:, data:) are refused with E_INVALIDARG.
  HRESULT Navigate(std::string_view url, const Variant* flags, const Variant* targetFrame,
                   const Variant* postData, const Variant* headers) override;
  HRESULT ShowBrowserBar(const Variant* clsid, const Variant* show, const Variant* size) override;
  HRESULT Quit() override;
  HRESULT get_Document(IDispatch** document) override;
  HRESULT get_HWND(HWND* window) override;
  HRESULT get_LocationURL(std::string* url) override;
  HRESULT get_LocationName(std::string* title) override;
  // IConnectionPointContainer
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;
  // IServiceProvider: the browser application service answers this object.
  HRESULT QueryService(REFGUID service, REFIID iid, void** out) override;
  // IHostWebView
  HRESULT GetWebView(void** webView) override;
  HRESULT GetPageId(uint64_t* pageId) override;
  HRESULT GetDocumentId(uint64_t* documentId) override;
  // IHostMessages
  HRESULT SubscribePageMessages(IHostMessageSink* sink, uint32_t* cookie) override;
  HRESULT UnsubscribePageMessages(uint32_t cookie) override;
  // IHostWindowProblem
  HRESULT SetStandingProblem(const std::string& text) override;

 private:
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  static void OnTitleChanged(GObject*, GParamSpec*, gpointer);
  static gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage*, gpointer);
  bool FireBeforeNavigate(const std::string& url);
  void Fire(DISPID id, DispParams params);
  ComPtr<IUnknown> Self() { return ComPtr<IUnknown>(GetUnknown()); }

  WebKitWebView* view_;
  GtkWidget* window_;
  Hooks hooks_;
  ComPtr<ConnectionPoint> events_;
  ComPtr<DocumentObject> document_;
  std::map<uint32_t, ComPtr<IHostMessageSink>> messageSinks_;
  uint32_t nextMessageCookie_ = 1;
  bool quitFired_ = false;
};

}  // namespace stashwell::host
