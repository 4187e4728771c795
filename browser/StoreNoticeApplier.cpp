/*
 * Translates between notice messages and CollectionChange in both directions and applies the
 * incoming ones. ApplyNoticeToStore decodes with ChangeOfNotice and hands a result, if there is
 * one, to ApplyCollectionChange; NoticeOfChange builds the outgoing form. The two switches must
 * stay in step, since what wParam, lParam and the strings mean depends on the message.
 */
#include "browser/StoreNoticeApplier.h"

namespace stashwell {

std::optional<CollectionChange> ChangeOfNotice(uint32_t message, int32_t wParam, int32_t lParam,
                                               const PanelNotice& n) {
  CollectionChange change;
  change.nodeKey = n.nodeKey;
  switch (message) {
    case WM_PANEL_NODE_ADDED:
      // wParam: the kind of the new node.
      change.type = ChangeType::kAdded;
      // Checked before the cast, so a number outside the folder-to-link range yields no change and
      // ApplyNoticeToStore returns false without touching the store.
      if (wParam < NODE_FOLDER || wParam > NODE_LINK) return std::nullopt;
      change.kind = static_cast<NodeKind>(wParam);
      change.parentKey = n.parentKey;
      change.name = n.name;
      change.value = n.value;
      if (!change.isFolder()) change.link = n.link;
      return change;
    case WM_PANEL_NODE_DELETED:
      change.type = ChangeType::kDeleted;
      return change;
    case WM_PANEL_LABEL_CHANGED:
      // lParam: the kind of the renamed node (1, a folder, takes "\" + name as its VALUE).
      change.type = ChangeType::kRenamed;
      // An unknown kind does not reject the rename, as it would an add: it becomes NODE_UNDEFINED
      // and the new name still goes through.
      change.kind = lParam == NODE_FOLDER ? NODE_FOLDER
                    : (lParam == NODE_HTML || lParam == NODE_LINK) ? static_cast<NodeKind>(lParam)
                                                                   : NODE_UNDEFINED;
      change.name = n.name;
      return change;
    case WM_PANEL_NODE_MOVED:
      change.type = ChangeType::kMoved;
      change.parentKey = n.parentKey;
      return change;
    default:
      return std::nullopt;
  }
}

std::optional<NoticeMessage> NoticeOfChange(const CollectionChange& c) {
  NoticeMessage m;
  m.notice.nodeKey = c.nodeKey;
  switch (c.type) {
    case ChangeType::kAdded:
      m.message = WM_PANEL_NODE_ADDED;
      m.wParam = c.kind;
      // Filled by position: the parent key comes before the node key.
      m.notice = PanelNotice{c.parentKey, c.nodeKey, c.name, c.value, c.link};
      return m;
    case ChangeType::kDeleted:
      m.message = WM_PANEL_NODE_DELETED;
      return m;
    case ChangeType::kRenamed:
      m.message = WM_PANEL_LABEL_CHANGED;
      // ChangeOfNotice reads only lParam for a rename; wParam plays no part in decoding it.
      m.wParam = 1;
      m.lParam = c.kind;
      m.notice.name = c.name;
      return m;
    case ChangeType::kMoved:
      m.message = WM_PANEL_NODE_MOVED;
      m.notice.parentKey = c.parentKey;
      return m;
    case ChangeType::kFlagCleared:
      return std::nullopt;
  }
  return std::nullopt;
}

bool ApplyNoticeToStore(CCollectionStore& store, uint32_t message, int32_t wParam, int32_t lParam,
                        const PanelNotice& notice) {
  auto change = ChangeOfNotice(message, wParam, lParam, notice);
  return change && ApplyCollectionChange(store, *change);
}

}  // namespace stashwell
