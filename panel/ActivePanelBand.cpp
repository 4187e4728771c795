/*
 * Remembers which panel was made active last and which panel belongs to which web view. Lookups by
 * view fall back to the active panel, and a closing panel has to be forgotten here because the
 * pointers are not owned.
 */
#include "panel/ActivePanelBand.h"

#include <map>

namespace stashwell {
namespace {
IActivePanel* activeBand = nullptr;
// The open panel of each browser window, by the window's web view.
std::map<const void*, IActivePanel*>& PanelsByView() {
  static std::map<const void*, IActivePanel*> panels;
  return panels;
}

// Searches by panel, since the map is keyed by view; erase hands back the next iterator, so the
// loop can go on after a removal.
void Unregister(IActivePanel* band) {
  auto& panels = PanelsByView();
  for (auto it = panels.begin(); it != panels.end();) {
    it = it->second == band ? panels.erase(it) : std::next(it);
  }
}
}  // namespace

IActivePanel* ActivePanelBand() { return activeBand; }

IActivePanel* PanelBandForView(const void* webView) {
  if (webView != nullptr) {
    auto found = PanelsByView().find(webView);
    if (found != PanelsByView().end()) return found->second;
  }
  // Reached for a null view and for one without a registered panel.
  return activeBand;
}

void SetPanelBandView(IActivePanel* band, const void* webView) {
  // Dropping the old entry first keeps a panel under one view at most; a null view therefore just
  // unregisters it.
  Unregister(band);
  if (band != nullptr && webView != nullptr) PanelsByView()[webView] = band;
}

void SetActivePanelBand(IActivePanel* band) { activeBand = band; }

void ClearActivePanelBand(IActivePanel* band) {
  // A panel that closes late must not clear another one that has become active since.
  if (activeBand == band) activeBand = nullptr;
}

void ForgetPanelBand(IActivePanel* band) {
  ClearActivePanelBand(band);
  Unregister(band);
}

}  // namespace stashwell
