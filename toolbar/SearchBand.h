#pragma once
// CSearchBand: the band object that shows the Quillo toolbar in a browser window's toolbar area.
// It owns the toolbar control, hands it the browser window, answers the host's band, site,
// persistence and focus questions, and forwards three browser events to the toolbar. The
// toolbar's commands travel as GTK signals, so no reflection window is needed.

#include <functional>
#include <memory>

#include "module/StashwellInterfaces.h"
#include "platform/com/ComObject.h"
#include "platform/com/DeskBand.h"
#include "platform/com/WebBrowser.h"

namespace stashwell {

class CSearchBar;

class CSearchBand final
    : public ComObject<ISearchBand, IDeskBand, IObjectWithSite, IPersistStream, IInputObject,
                      IOleCommandTarget> {
 public:
  static constexpr DWORD kNotConnected = 0xFEFEFEFE;
  // What the toolbar's Uninstall carries out once the reader agrees; the module that makes the
  // band passes its own unregistration in, so the toolbar needs nothing of the module.
  using UninstallAction = std::function<HRESULT()>;

  explicit CSearchBand(UninstallAction uninstall = {});
  ~CSearchBand() override;

  // IDispatch: ISearchBand has no members; as the browser's event sink it takes BeforeNavigate2,
  // NavigateComplete2 and DocumentComplete and ignores every other event.
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT Invoke(DISPID id, const DispParams& params, Variant* result) override;
  // IOleWindow, IDockingWindow, IDeskBand.
  HRESULT GetWindow(HWND* out) override;
  HRESULT ContextSensitiveHelp(BOOL enter) override;
  HRESULT ShowDW(BOOL show) override;
  HRESULT CloseDW(DWORD reserved) override;
  HRESULT ResizeBorderDW(const RECT*, IUnknown*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetBandInfo(DWORD bandId, DWORD viewMode, DESKBANDINFO* info) override;
  // IObjectWithSite.
  HRESULT SetSite(IUnknown* site) override;
  HRESULT GetSite(REFIID iid, void** out) override;
  // IPersistStream: nothing to keep.
  HRESULT GetClassID(CLSID* out) override;
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return S_OK; }
  HRESULT Save(IStream*, BOOL) override { return S_OK; }
  HRESULT GetSizeMax(uint64_t*) override { return E_NOTIMPL; }
  // IInputObject: the buttons never take the focus.
  HRESULT UIActivateIO(BOOL, MSG*) override { return S_OK; }
  HRESULT HasFocusIO() override { return S_FALSE; }
  HRESULT TranslateAcceleratorIO(MSG*) override { return S_OK; }
  // IOleCommandTarget: the browser's Format commands (CGID_BrowserFormat), run as the toolbar's
  // buttons run them; supported and enabled while the toolbar is shown.
  HRESULT QueryStatus(const GUID* group, ULONG count, OLECMD* commands) override;
  HRESULT Exec(const GUID* group, DWORD commandId, DWORD options, const Variant* in,
               Variant* out) override;

  // The event forwarders: each passes its arguments to the toolbar; 0.
  virtual int OnDocumentComplete(IDispatch* dispatch, const std::string& url);
  virtual int OnNavigateComplete2(IDispatch* dispatch, const std::string& url);
  virtual int OnBeforeNavigate2(IDispatch* dispatch, const std::string& url, int flags,
                                const std::string& targetFrame, const std::string& headers,
                                bool* cancel);

  CSearchBar* toolbar() const { return toolbar_.get(); }
  DWORD cookie() const { return cookie_; }
  DWORD bandId() const { return bandId_; }
  DWORD viewMode() const { return viewMode_; }
  BOOL shown() const { return shown_; }
  IWebBrowser2* browser() const { return browser_.get(); }

 private:
  bool CreateToolbar();
  void Connect();
  void Disconnect();

  DWORD cookie_ = kNotConnected;
  DWORD bandId_ = 0;
  DWORD viewMode_ = 0;
  BOOL shown_ = FALSE;
  BOOL contextHelp_ = FALSE;
  HWND parent_ = nullptr;
  ComPtr<IInputObjectSite> inputSite_;
  std::unique_ptr<CSearchBar> toolbar_;
  ComPtr<IWebBrowser2> browser_;
  UninstallAction uninstall_;
};

// Makes a band whose toolbar uninstalls with `uninstall` (without one, Uninstall reports failure).
HRESULT CreateSearchBandObject(IUnknown* outer, REFIID iid, void** out,
                               CSearchBand::UninstallAction uninstall = {});

}  // namespace stashwell
