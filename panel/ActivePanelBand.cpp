#include "panel/ActivePanelBand.h"

namespace stashwell {
namespace {
IActivePanel* activeBand = nullptr;
}  // namespace

IActivePanel* ActivePanelBand() { return activeBand; }

void SetActivePanelBand(IActivePanel* band) { activeBand = band; }

void ClearActivePanelBand(IActivePanel* band) {
  if (activeBand == band) activeBand = nullptr;
}

}  // namespace stashwell
