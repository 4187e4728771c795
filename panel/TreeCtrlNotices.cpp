// The panel notices, applied to this tree through its binding.
#include "collection/CollectionStore.h"
#include "collection/StashwellNode.h"
#include "panel/TreeCtrlImpl.h"

namespace stashwell {

int32_t CTreeCtrl::OnPanelMessage(uint32_t message, int32_t wParam, int32_t lParam,
                                  const PanelNotice& notice) {
  ++impl_->handlingNotice;
  switch (message) {
    case WM_PANEL_SAVE:
      // A store released at exit has saved already; reading it again here would only write it back.
      if (IsCollectionStoreLoaded()) GetCollectionStore().Save();
      break;
    case WM_PANEL_NODE_ADDED:
      if (TreeItem parent = FindItemByKey(notice.parentKey)) {
        if (wParam == NODE_FOLDER)
          binding_.AddItem(parent, notice.nodeKey, notice.name, notice.value, NODE_FOLDER);
        else
          binding_.AddItemWithLink(parent, notice.nodeKey, notice.name, notice.value, notice.link,
                                   wParam);
        Expand(parent);
      }
      break;
    case WM_PANEL_NODE_DELETED:
      if (TreeItem item = FindItemByKey(notice.nodeKey)) {
        impl_->Collapse(item);
        binding_.DeleteItem(item);
      }
      break;
    case WM_PANEL_LABEL_CHANGED:
      if (TreeItem item = FindItemByKey(notice.nodeKey)) {
        binding_.SetItemAttribute(item, notice.name, ATTR_NAME);
        binding_.SetItemAttribute(item, lParam == NODE_FOLDER ? "\\" + notice.name : notice.name,
                                  ATTR_VALUE);
      }
      break;
    case WM_PANEL_NODE_MOVED: {
      TreeItem target = FindItemByKey(notice.parentKey);
      TreeItem moved = FindItemByKey(notice.nodeKey);
      if (target != 0 && moved != 0) {
        impl_->Collapse(moved);
        binding_.MoveItem(target, moved);
      }
      break;
    }
    default:
      break;
  }
  --impl_->handlingNotice;
  return 0;
}

}  // namespace stashwell
