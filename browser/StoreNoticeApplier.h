#pragma once
// Applies a change notice to a collection store the way a panel's tree binding does, so that a
// process without an open panel keeps the same collection as the others. Applying a notice twice
// (the store here and then a panel of the same process) changes nothing the second time.

#include <cstdint>

#include "browser/PanelNotification.h"

namespace stashwell {

class CCollectionStore;

// Carries out message 144 to 147 on `store`; anything whose keys are not indexed, or that would
// move a folder into itself, is left alone. True when the store changed.
bool ApplyNoticeToStore(CCollectionStore& store, uint32_t message, int32_t wParam, int32_t lParam,
                        const PanelNotice& notice);

}  // namespace stashwell
