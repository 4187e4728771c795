#include "browser/ActivePanel.h"

#include <algorithm>
#include <map>
#include <vector>

namespace stashwell {
namespace {

// The open bands of the process, the one shown or hidden last at the end. When the last one
// closes, the one before it is the active band again, so closing a second window's panel never
// leaves the first window's open panel unused.
std::vector<IActivePanel*>& OpenBands() {
  static std::vector<IActivePanel*> bands;
  return bands;
}

// The open panel of each browser window, by the window's web view.
std::map<const void*, IActivePanel*>& PanelsByView() {
  static std::map<const void*, IActivePanel*> panels;
  return panels;
}

void Unregister(IActivePanel* band) {
  auto& panels = PanelsByView();
  for (auto it = panels.begin(); it != panels.end();) {
    it = it->second == band ? panels.erase(it) : std::next(it);
  }
}

}  // namespace

IActivePanel* ActivePanelBand() { return OpenBands().empty() ? nullptr : OpenBands().back(); }

IActivePanel* PanelBandForView(const void* webView) {
  if (webView != nullptr) {
    auto found = PanelsByView().find(webView);
    if (found != PanelsByView().end()) return found->second;
  }
  return ActivePanelBand();
}

void SetPanelBandView(IActivePanel* band, const void* webView) {
  Unregister(band);
  if (band != nullptr && webView != nullptr) PanelsByView()[webView] = band;
}

void SetActivePanelBand(IActivePanel* band) {
  auto& bands = OpenBands();
  bands.erase(std::remove(bands.begin(), bands.end(), band), bands.end());
  if (band != nullptr) bands.push_back(band);
}

void ClearActivePanelBand(IActivePanel* band) {
  auto& bands = OpenBands();
  bands.erase(std::remove(bands.begin(), bands.end(), band), bands.end());
}

void ForgetPanelBand(IActivePanel* band) {
  ClearActivePanelBand(band);
  Unregister(band);
}

}  // namespace stashwell
