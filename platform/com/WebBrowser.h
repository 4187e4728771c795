#pragma once
// The browser window as add-ons see it: IWebBrowser2, its events (DWebBrowserEvents2, delivered to
// IDispatch sinks through the browser's connection point), and IHostWebView, this host's way to the
// window's web view and the identity of its current document.

#include <string>
#include <string_view>

#include "platform/com/Dispatch.h"
#include "platform/com/OleInterfaces.h"

namespace stashwell {

// The service under which a band site or helper-object site offers the browser (QueryService with
// IWebBrowser2::kIid).
constexpr GUID SID_SWebBrowserApp = GuidLiteral("{773860C9-6347-41A9-AF30-BA3E62697426}");

struct IWebBrowser2 : IDispatch {
  using Base = IDispatch;
  static constexpr IID kIid = GuidLiteral("{4007A0C9-D8C2-4D77-A08A-400DA06A3346}");

  // Loads `url` in the window. The optional arguments (may be null) are the navigation flags, the
  // target frame name, post data and extra headers; this host reads only the url.
  virtual HRESULT Navigate(std::string_view url, const Variant* flags, const Variant* targetFrame,
                           const Variant* postData, const Variant* headers) = 0;
  // Shows (show true) or hides (false) the band whose class identifier text "{...}" is in clsid;
  // size is unused and may be null. E_INVALIDARG when clsid is no identifier, E_FAIL when no
  // registered band has it.
  virtual HRESULT ShowBrowserBar(const Variant* clsid, const Variant* show, const Variant* size) = 0;
  // Closes the browser window (OnQuit is fired first).
  virtual HRESULT Quit() = 0;
  // The current top-level document object (an IDispatch that also answers IHostWebView); its
  // identity stays the same for one loaded document and changes with each new one. E_FAIL and null
  // while there is none.
  virtual HRESULT get_Document(IDispatch** document) = 0;
  // The browser window (a GtkWindow, see WindowHandle.h).
  virtual HRESULT get_HWND(HWND* window) = 0;
  // Address and title of the current document.
  virtual HRESULT get_LocationURL(std::string* url) = 0;
  virtual HRESULT get_LocationName(std::string* title) = 0;
};

// Answered by the browser object and by its document objects.
struct IHostWebView : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{E453AF0B-7C44-4109-8D22-E58E27765CF5}");

  // The window's WebKitWebView* (not referenced; it lives as long as the browser window).
  virtual HRESULT GetWebView(void** webView) = 0;
  // The web page id that the page side sees (webkit_web_view_get_page_id).
  virtual HRESULT GetPageId(uint64_t* pageId) = 0;
  // A number unique in this browser process for one loaded document: on a document object its own,
  // on the browser object that of the current document (E_FAIL while there is none).
  virtual HRESULT GetDocumentId(uint64_t* documentId) = 0;
};

// The outgoing event interface of the browser; connect an IDispatch sink to the connection point
// FindConnectionPoint(DIID_DWebBrowserEvents2) returns.
constexpr IID DIID_DWebBrowserEvents2 = GuidLiteral("{40DBAA94-4022-4925-B693-820AB5C74D3F}");

// Event dispatch ids and their arguments, in order (DispParams::args):
// BeforeNavigate2: browser (object), url (string), flags (int), target frame (string), post data
//   (empty), headers (string), cancel (BoolRef: set true to stop the navigation).
constexpr DISPID DISPID_BEFORENAVIGATE2 = 250;
// NavigateComplete2: browser (object), url (string).
constexpr DISPID DISPID_NAVIGATECOMPLETE2 = 252;
// OnQuit: no arguments; fired while the window still exists.
constexpr DISPID DISPID_ONQUIT = 253;
// DocumentComplete: browser (object), url (string).
constexpr DISPID DISPID_DOCUMENTCOMPLETE = 259;
// TitleChange: title (string).
constexpr DISPID DISPID_TITLECHANGE = 113;

// The browser's own class for toolbar buttons that open a band (registered under "Extensions").
constexpr CLSID CLSID_BandToolbarButton = GuidLiteral("{E0DD6CAB-2D10-11D2-8F1A-0000F87ABD16}");

}  // namespace stashwell
