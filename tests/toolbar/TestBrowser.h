/*
 * Answers a band's questions about its browser from one web view and lets a test play the
 * browser's side of the event connection. The band finds the connection point through
 * FindConnectionPoint, and the test fires events at its sinks through events(). Queries for the
 * document, window and location fail.
 */
#pragma once
// A browser window as the host offers it to a band: the web view, and the events connection point.
// Navigations, bar requests and quits are only recorded.

#include <webkit/webkit.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/WebBrowser.h"

namespace stashwell::test {

class TestBrowser final : public ComObject<IWebBrowser2, IHostWebView, IConnectionPointContainer> {
 public:
  explicit TestBrowser(WebKitWebView* view)
      : view_(view), events_(MakeComObject<ConnectionPoint>(this, DIID_DWebBrowserEvents2)) {}
  // The connection point is counted separately and may outlive this object, which it was given as
  // its container, so it is disconnected first.
  ~TestBrowser() override { events_->Disconnect(); }

  HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
  HRESULT Invoke(DISPID, const DispParams&, Variant*) override { return DISP_E_MEMBERNOTFOUND; }
  HRESULT Navigate(std::string_view url, const Variant*, const Variant*, const Variant*,
                   const Variant*) override {
    navigations.emplace_back(url);
    return S_OK;
  }
  HRESULT ShowBrowserBar(const Variant* clsid, const Variant* show, const Variant*) override {
    // Both pointers must be valid. A class id that is no string is recorded as "", a show flag
    // that is no bool as false.
    bars.emplace_back(clsid->AsString().value_or(""), show->AsBool().value_or(false));
    return S_OK;
  }
  HRESULT Quit() override { return ++quits, S_OK; }
  HRESULT get_Document(IDispatch** document) override { return *document = nullptr, E_FAIL; }
  HRESULT get_HWND(HWND* window) override { return *window = nullptr, E_FAIL; }
  HRESULT get_LocationURL(std::string*) override { return E_FAIL; }
  HRESULT get_LocationName(std::string*) override { return E_FAIL; }
  HRESULT GetWebView(void** webView) override { return *webView = view_, S_OK; }
  HRESULT GetPageId(uint64_t* id) override {
    return *id = webkit_web_view_get_page_id(view_), S_OK;
  }
  HRESULT GetDocumentId(uint64_t*) override { return E_FAIL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (iid != DIID_DWebBrowserEvents2) return CONNECT_E_NOCONNECTION;
    return events_->QueryInterface(IConnectionPoint::kIid, reinterpret_cast<void**>(out));
  }

  ConnectionPoint& events() { return *events_; }
  std::vector<std::string> navigations;
  std::vector<std::pair<std::string, bool>> bars;
  int quits = 0;

 private:
  // Not owned: the view has to outlive this object.
  WebKitWebView* view_;
  ComPtr<ConnectionPoint> events_;
};

}  // namespace stashwell::test
