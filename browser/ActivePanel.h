#pragma once
// What the page saver asks of the panel of its process, and the side band of this process that
// was last shown or hidden, through which the saver reaches it. Below the panel, beside the
// panel notification, so that the saver depends on this contract and not on the panel: the side
// band implements it and enters itself here. An ordinary per-process variable, used on the GTK
// main thread only; it is not shared between processes. No GTK here.

#include <string>

#include "browser/PanelNotification.h"

namespace stashwell {

// What the page saver asks of the panel of its process. The side band answers it from its
// dialog's tree control.
class IActivePanel {
 public:
  // The panel tree's notice window, the current window of the saver's notice; 0 when none.
  virtual PanelWindow TreeWindow() = 0;
  // KEY of the folder a new entry goes into: the selected folder, the folder holding a selected
  // page or link, or the root's KEY (empty when the root has none) when nothing is selected.
  virtual std::string TargetFolderKey() = 0;
  // KEY of the selected entry; empty when nothing is selected or the item has no node.
  virtual std::string SelectedItemKey() = 0;
  // Selects the entry of `key` (its folders expanded); false and no change when there is none.
  virtual bool SelectItemByKey(const std::string& key) = 0;

 protected:
  ~IActivePanel() = default;
};

// The band that last received ShowDW, or null (none yet, or it was closed). When it closes, the
// open band shown or hidden before it takes its place.
IActivePanel* ActivePanelBand();
// The panel of the browser window that shows `webView`, so that a page saved in one window goes
// into the folder selected in that window's panel, not in the panel another window showed last;
// ActivePanelBand() when that window has no panel (or `webView` is null).
IActivePanel* PanelBandForView(const void* webView);
// SetSite: `band` is the panel of the window showing `webView` (null: of no known window).
void SetPanelBandView(IActivePanel* band, const void* webView);
// ShowDW: `band` becomes the active one.
void SetActivePanelBand(IActivePanel* band);
// CloseDW and destruction: `band` is no longer a candidate, so a band that goes away never leaves
// the saver a dangling pointer and never hides another window's open panel.
void ClearActivePanelBand(IActivePanel* band);
// CloseDW and destruction: ClearActivePanelBand, and `band` is no window's panel any more.
void ForgetPanelBand(IActivePanel* band);

}  // namespace stashwell
