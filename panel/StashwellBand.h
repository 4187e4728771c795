#pragma once
// The side panel band "Stashwell Assistant": the explorer bar object the browser creates for each
// window that opens the panel. It gives the browser its size and caption, builds the panel dialog
// as its window, finds the browser through its site, reports focus, and is the ActivePanelBand of
// the process once shown or hidden.

#include <memory>

#include "host/BookmarkFolderSource.h"
#include "module/StashwellInterfaces.h"
#include "browser/ActivePanel.h"
#include "platform/com/ComObject.h"
#include "platform/com/DeskBand.h"
#include "platform/com/WebBrowser.h"

namespace stashwell {

class CStashwellDlg;

class CStashwellBand final
    : public ComObject<IStashwellBand, IDeskBand, IObjectWithSite, IPersistStream, IInputObject,
                      IBookmarkFolderSource>,
      public IActivePanel {
 public:
  CStashwellBand() = default;
  // Closes the panel if it is still open and stops being the ActivePanelBand.
  ~CStashwellBand() override;

  // IDispatch: no members of its own.
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT Invoke(DISPID, const DispParams&, Variant*) override { return DISP_E_MEMBERNOTFOUND; }
  // IOleWindow: the panel dialog's widget (null before SetSite).
  HRESULT GetWindow(HWND* out) override;
  HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
  // IDockingWindow. ShowDW shows or hides the panel and makes this band the ActivePanelBand;
  // CloseDW stores the tree selection, takes the panel out of its container and deletes it.
  HRESULT ShowDW(BOOL show) override;
  HRESULT CloseDW(DWORD reserved) override;
  HRESULT ResizeBorderDW(const RECT*, IUnknown*, BOOL) override { return E_NOTIMPL; }
  // IDeskBand: min and ideal 250 x 20, no maximum, step 1, "Stashwell Assistant", variable height.
  HRESULT GetBandInfo(DWORD bandId, DWORD viewMode, DESKBANDINFO* info) override;
  // IObjectWithSite. SetSite(site) builds the panel inside the site's window (E_FAIL without a
  // window or a focus site) and takes the browser from the site's services.
  HRESULT SetSite(IUnknown* site) override;
  HRESULT GetSite(REFIID iid, void** out) override;
  // IPersistStream: nothing to keep.
  HRESULT GetClassID(CLSID* out) override;
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return S_OK; }
  HRESULT Save(IStream*, BOOL) override { return S_OK; }
  HRESULT GetSizeMax(uint64_t*) override { return E_NOTIMPL; }
  // IInputObject. TranslateAcceleratorIO keeps (S_OK) the keys the panel uses itself and leaves
  // the rest (S_FALSE) to the browser: its shortcuts, such as Ctrl+L, and Tab, which moves the
  // focus through the panel and out of it. The host delivers a key to the focused control either
  // way.
  HRESULT UIActivateIO(BOOL activate, MSG* msg) override;
  HRESULT HasFocusIO() override;
  HRESULT TranslateAcceleratorIO(MSG* msg) override;

  // IActivePanel, for the page saver; answered from the dialog's tree.
  PanelWindow TreeWindow() override;
  std::string TargetFolderKey() override;
  std::string SelectedItemKey() override;
  bool SelectItemByKey(const std::string& key) override;
  // IBookmarkFolderSource, for the browser's File ▸ Export Bookmarks…: the tree's target folder
  // unless that is the root.
  HRESULT GetSelectedFolder(std::string* key, std::string* name) override;

  // The panel tells its site that it has the focus.
  void OnPanelFocus();
  IWebBrowser2* browser() const { return browser_.get(); }
  CStashwellDlg* dialog() const { return dialog_.get(); }

 private:
  // The web view of the browser window hosting the band, or null.
  const void* BrowserWebView() const;

  std::unique_ptr<CStashwellDlg> dialog_;
  ComPtr<IInputObjectSite> inputSite_;
  ComPtr<IWebBrowser2> browser_;
};

// The object map's creator (aggregation allowed).
HRESULT CreateStashwellBandObject(IUnknown* outer, REFIID iid, void** out);

}  // namespace stashwell
