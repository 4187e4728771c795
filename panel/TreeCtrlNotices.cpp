// The panel notices, mirrored in this tree through its binding. The store has taken each change
// before its notice arrives (the change path applies it first); the tree only shows it.
#include "browser/StoreNoticeApplier.h"
#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "panel/TreeCtrlImpl.h"

namespace stashwell {

int32_t CTreeCtrl::OnPanelMessage(uint32_t message, int32_t wParam, int32_t lParam,
                                  const PanelNotice& notice) {
  if (message == WM_PANEL_SAVE) {
    // A store released at exit has saved already; reading it again here would only write it back.
    // The opening panel's process reads the file and the journal: a full write only when the
    // journal cannot be written.
    if (IsCollectionStoreLoaded()) AnswerSaveRequest();
    return 0;
  }
  const std::optional<CollectionChange> change = ChangeOfNotice(message, wParam, lParam, notice);
  if (!change) return 0;
  ++impl_->handlingNotice;
  // A row that goes away, or is re-created elsewhere, closes first.
  const bool shownTarget =
      change->type == ChangeType::kDeleted ||
      (change->type == ChangeType::kMoved && FindItemByKey(change->parentKey) != 0);
  if (shownTarget) {
    if (TreeItem item = FindItemByKey(change->nodeKey)) impl_->Collapse(item);
  }
  binding_.MirrorChange(*change);
  if (change->type == ChangeType::kAdded) {
    if (TreeItem parent = FindItemByKey(change->parentKey)) Expand(parent);
  }
  --impl_->handlingNotice;
  return 0;
}

}  // namespace stashwell
