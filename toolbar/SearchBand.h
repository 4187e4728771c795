#pragma once
// CSearchBand: the band object that shows the Quillo toolbar in a browser window's toolbar area.
// It owns the toolbar control, hands it the browser window, answers the host's band, site,
// persistence and focus questions, and forwards three browser events to the toolbar. The
// toolbar's commands travel as GTK signals, so no reflection window is needed.

#include <functional>
#include <memory>

#include "module/StashwellInterfaces.h"
#include "platform/com/BandObject.h"

namespace stashwell {

class CSearchBar;

class CSearchBand final
    : public BandObject<ISearchBand, IOleCommandTarget> {
 public:
  static constexpr DWORD kNotConnected = 0xFEFEFEFE;
  // What the toolbar's Uninstall carries out once the reader agrees; the module that makes the
  // band passes its own unregistration in, so the toolbar needs nothing of the module.
  using UninstallAction = std::function<HRESULT()>;

  explicit CSearchBand(UninstallAction uninstall = {});
  ~CSearchBand() override;

  // IDispatch: ISearchBand has no members; as the browser's event sink it takes BeforeNavigate2,
  // NavigateComplete2 and DocumentComplete and ignores every other event.
  HRESULT Invoke(DISPID id, const DispParams& params, Variant* result) override;
  // IDockingWindow.
  HRESULT ShowDW(BOOL show) override;
  HRESULT CloseDW(DWORD reserved) override;
  // IObjectWithSite.
  HRESULT SetSite(IUnknown* site) override;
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
  BOOL shown() const { return shown_; }

 protected:
  // The toolbar's widget, or null once closed.
  GtkWidget* BandWidget() const override;
  // One row high, at least 20 wide, no title, with a chevron, on a row of its own.
  BandLayout Layout() const override;
  // The buttons' natural widths, separators included.
  POINTL IdealSize() const override;

 private:
  bool CreateToolbar();
  void Connect();
  void Disconnect();

  DWORD cookie_ = kNotConnected;
  BOOL shown_ = FALSE;
  std::unique_ptr<CSearchBar> toolbar_;
  UninstallAction uninstall_;
};

// Makes a band whose toolbar uninstalls with `uninstall` (without one, Uninstall reports failure).
HRESULT CreateSearchBandObject(IUnknown* outer, REFIID iid, void** out,
                               CSearchBand::UninstallAction uninstall = {});

}  // namespace stashwell
