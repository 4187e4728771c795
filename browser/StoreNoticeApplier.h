#pragma once
// The change notices of the wire (message 144 to 147 with wParam, lParam and five strings) and
// the program's own CollectionChange, one into the other. The collection layer applies changes;
// this is only the translation at the process boundary.

#include <cstdint>
#include <optional>

#include "browser/PanelNotification.h"
#include "collection/CollectionChange.h"

namespace stashwell {

class CCollectionStore;

// The change a notice message carries; nothing for a message that is no change notice.
std::optional<CollectionChange> ChangeOfNotice(uint32_t message, int32_t wParam, int32_t lParam,
                                               const PanelNotice& notice);

// The notice message of a change; false for a change that has no notice (a first-run mark).
struct NoticeMessage {
  uint32_t message = 0;
  int32_t wParam = 0;
  int32_t lParam = 0;
  PanelNotice notice;
};
std::optional<NoticeMessage> NoticeOfChange(const CollectionChange& change);

// Carries out message 144 to 147 on `store` (ApplyCollectionChange of its change). True when the
// store changed.
bool ApplyNoticeToStore(CCollectionStore& store, uint32_t message, int32_t wParam, int32_t lParam,
                        const PanelNotice& notice);

}  // namespace stashwell
