#include "browser/StoreNoticeApplier.h"

#include <string>
#include <vector>

#include "collection/CollectionStore.h"

namespace stashwell {
namespace {

CStashwellNode* Find(CCollectionStore& store, const std::string& key) {
  CStashwellNode* node = nullptr;
  return store.FindNode(key, node) ? node : nullptr;
}

bool ApplyAdded(CCollectionStore& store, int32_t kind, const PanelNotice& n) {
  CStashwellNode* parent = Find(store, n.parentKey);
  if (parent == nullptr || !parent->IsFolder() || Find(store, n.nodeKey) != nullptr) return false;
  if (kind == 1) return store.AddNode(parent, n.nodeKey, n.name, n.value, 1);
  if (kind == 2 || kind == 3)
    return store.AddNodeWithLink(parent, n.nodeKey, n.name, n.value, n.link, kind);
  return false;
}

bool ApplyDeleted(CCollectionStore& store, const PanelNotice& n) {
  CStashwellNode* node = Find(store, n.nodeKey);
  if (node == nullptr || node->GetParent() == nullptr) return false;
  return store.RemoveSubtree(node);
}

bool ApplyRenamed(CCollectionStore& store, int32_t lParam, const PanelNotice& n) {
  CStashwellNode* node = Find(store, n.nodeKey);
  if (node == nullptr) return false;
  store.SetNodeAttribute(node, n.name, 1);
  store.SetNodeAttribute(node, lParam == 1 ? "\\" + n.name : n.name, 2);
  return true;
}

// Re-creates `node` with its subtree as the last child of `target`, keeping keys and order, the
// way the tree binding moves a node.
void MoveUnder(CCollectionStore& store, CStashwellNode* node, CStashwellNode* target) {
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  std::string key, name, value, link;
  node->GetKey(key);
  node->GetName(name);
  node->GetValue(value);
  const int kind = node->GetKind();
  store.RemoveNode(node);
  if (kind == 1) {
    store.AddNode(target, key, name, value, 1);
  } else {
    node->GetLink(link);
    store.AddNodeWithLink(target, key, name, value, link, kind);
  }
  CStashwellNode* moved = Find(store, key);
  if (moved == nullptr) return;
  for (CStashwellNode* child : children) MoveUnder(store, child, moved);
}

bool Contains(CStashwellNode* ancestor, CStashwellNode* node) {
  for (CStashwellNode* n = node; n != nullptr; n = n->GetParent())
    if (n == ancestor) return true;
  return false;
}

bool ApplyMoved(CCollectionStore& store, const PanelNotice& n) {
  CStashwellNode* target = Find(store, n.parentKey);
  CStashwellNode* node = Find(store, n.nodeKey);
  if (target == nullptr || node == nullptr || !target->IsFolder() || node->GetParent() == nullptr)
    return false;
  // Already there (the notice was applied before), or a folder dropped into its own subtree.
  if (node->GetParent() == target || Contains(node, target)) return false;
  MoveUnder(store, node, target);
  return true;
}

}  // namespace

bool ApplyNoticeToStore(CCollectionStore& store, uint32_t message, int32_t wParam, int32_t lParam,
                        const PanelNotice& notice) {
  switch (message) {
    case WM_PANEL_NODE_ADDED:
      return ApplyAdded(store, wParam, notice);
    case WM_PANEL_NODE_DELETED:
      return ApplyDeleted(store, notice);
    case WM_PANEL_LABEL_CHANGED:
      return ApplyRenamed(store, lParam, notice);
    case WM_PANEL_NODE_MOVED:
      return ApplyMoved(store, notice);
    default:
      return false;
  }
}

}  // namespace stashwell
