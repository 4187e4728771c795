#pragma once
// BandObject: what every band the browser hosts answers the same way — its window, its size
// information, its site and the browser behind it, its class for persistence (with nothing to
// keep) — so that a band brings only its own window, sizes, showing, closing and focus.

#include <string>

#include "platform/com/ComObject.h"
#include "platform/com/DeskBand.h"
#include "platform/com/WebBrowser.h"
#include "platform/com/WindowHandle.h"

namespace stashwell {

// The band's part of DESKBANDINFO; every band has no maximum length, a step of 1 and the host's
// own background.
struct BandLayout {
  POINTL minSize;
  std::string title;
  DWORD modeFlags = 0;
};

template <class Primary, class... Others>
class BandObject
    : public ComObject<Primary, IDeskBand, IObjectWithSite, IPersistStream, IInputObject,
                       Others...> {
 public:
  explicit BandObject(const CLSID& clsid) : clsid_(clsid) {}

  // IDispatch: no type information.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  // IOleWindow: the band's widget (null while it has none).
  HRESULT GetWindow(HWND* out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = HwndFromWidget(BandWidget());
    return S_OK;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
  // IDockingWindow: the host sizes the band itself.
  HRESULT ResizeBorderDW(const RECT*, IUnknown*, BOOL) override { return E_NOTIMPL; }
  // IDeskBand: fills the fields info->dwMask asks for from Layout() and IdealSize(); clears
  // DBIM_BKCOLOR. Remembers the band's id and view mode.
  HRESULT GetBandInfo(DWORD bandId, DWORD viewMode, DESKBANDINFO* info) override {
    bandId_ = bandId;
    viewMode_ = viewMode;
    if (info == nullptr) return S_OK;
    BandLayout layout = Layout();
    if (info->dwMask & DBIM_MINSIZE) info->ptMinSize = layout.minSize;
    if (info->dwMask & DBIM_MAXSIZE) info->ptMaxSize = {0, -1};
    if (info->dwMask & DBIM_INTEGRAL) info->ptIntegral = {1, 1};
    if (info->dwMask & DBIM_ACTUAL) info->ptActual = IdealSize();
    if (info->dwMask & DBIM_TITLE) info->wszTitle = std::move(layout.title);
    info->dwMask &= ~DBIM_BKCOLOR;  // the browser's own background around the band
    if (info->dwMask & DBIM_MODEFLAGS) info->dwModeFlags = layout.modeFlags;
    return S_OK;
  }
  // IObjectWithSite: the input site kept by the band's SetSite.
  HRESULT GetSite(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return inputSite_ ? inputSite_->QueryInterface(iid, out) : E_FAIL;
  }
  // IPersistStream: the band's class, nothing to keep.
  HRESULT GetClassID(CLSID* out) override {
    if (out == nullptr) return E_POINTER;
    *out = clsid_;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return S_OK; }
  HRESULT Save(IStream*, BOOL) override { return S_OK; }
  HRESULT GetSizeMax(uint64_t*) override { return E_NOTIMPL; }

  DWORD bandId() const { return bandId_; }
  DWORD viewMode() const { return viewMode_; }
  IWebBrowser2* browser() const { return browser_.get(); }

 protected:
  // The band's widget, or null.
  virtual GtkWidget* BandWidget() const = 0;
  virtual BandLayout Layout() const = 0;
  // The ideal size, asked only when the host wants it (it may measure the widget).
  virtual POINTL IdealSize() const = 0;

  // The window of `site`, or null.
  static HWND SiteWindow(IUnknown* site) {
    HWND window = nullptr;
    if (auto oleWindow = QueryAs<IOleWindow>(site)) oleWindow->GetWindow(&window);
    return window;
  }
  // The browser among the services of `services`, or null.
  static ComPtr<IWebBrowser2> SiteBrowser(IUnknown* services) {
    ComPtr<IWebBrowser2> browser;
    if (auto provider = QueryAs<IServiceProvider>(services)) {
      if (FAILED(provider->QueryService(SID_SWebBrowserApp, IWebBrowser2::kIid,
                                        browser.put_void())))
        browser.reset();
    }
    return browser;
  }
  // Tells the site that the band has the focus.
  void TellSiteOfFocus() {
    if (inputSite_) inputSite_->OnFocusChangeIS(this->GetUnknown(), TRUE);
  }

  ComPtr<IInputObjectSite> inputSite_;
  ComPtr<IWebBrowser2> browser_;

 private:
  const CLSID clsid_;
  DWORD bandId_ = 0;
  DWORD viewMode_ = 0;
};

}  // namespace stashwell
