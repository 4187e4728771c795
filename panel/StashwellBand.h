#pragma once
// The side panel band "Stashwell Assistant": the explorer bar object the browser creates for each
// window that opens the panel. It gives the browser its size and caption, builds the panel dialog
// as its window, finds the browser through its site, reports focus, and is the ActivePanelBand of
// the process once shown or hidden.

#include <memory>

#include "host/BookmarkFolderSource.h"
#include "module/StashwellInterfaces.h"
#include "browser/ActivePanel.h"
#include "platform/com/BandObject.h"

namespace stashwell {

class CStashwellDlg;

class CStashwellBand final
    : public BandObject<IStashwellBand, IBookmarkFolderSource>, public IActivePanel {
 public:
  CStashwellBand();
  // Closes the panel if it is still open and stops being the ActivePanelBand.
  ~CStashwellBand() override;

  // IDispatch: no members of its own.
  HRESULT Invoke(DISPID, const DispParams&, Variant*) override { return DISP_E_MEMBERNOTFOUND; }
  // IDockingWindow. ShowDW shows or hides the panel and makes this band the ActivePanelBand;
  // CloseDW stores the tree selection, takes the panel out of its container and deletes it.
  HRESULT ShowDW(BOOL show) override;
  HRESULT CloseDW(DWORD reserved) override;
  // IObjectWithSite. SetSite(site) builds the panel inside the site's window (E_FAIL without a
  // window or a focus site) and takes the browser from the site's services.
  HRESULT SetSite(IUnknown* site) override;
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
  CStashwellDlg* dialog() const { return dialog_.get(); }

 protected:
  // The panel dialog's widget (null before SetSite).
  GtkWidget* BandWidget() const override;
  // Min and ideal 250 x 20, "Stashwell Assistant", variable height.
  BandLayout Layout() const override;
  POINTL IdealSize() const override;

 private:
  // The web view of the browser window hosting the band, or null.
  const void* BrowserWebView() const;

  std::unique_ptr<CStashwellDlg> dialog_;
};

// The object map's creator (aggregation allowed).
HRESULT CreateStashwellBandObject(IUnknown* outer, REFIID iid, void** out);

}  // namespace stashwell
