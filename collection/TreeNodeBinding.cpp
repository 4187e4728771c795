#include "collection/TreeNodeBinding.h"

#include <glib.h>

#include <algorithm>
#include <vector>

#include "collection/CollectionStore.h"
#include "collection/StashwellNode.h"
#include "collection/XmlDocumentWrapper.h"

namespace stashwell {
namespace {

bool ImagesOfKind(int kind, int& image, int& selectedImage) {
  switch (kind) {
    case NODE_FOLDER:
      image = kImageFolder, selectedImage = kImageFolderOpen;
      return true;
    case NODE_HTML:
      image = selectedImage = kImagePage;
      return true;
    case NODE_LINK:
      image = selectedImage = kImageLink;
      return true;
    default:
      return false;
  }
}

std::string NameOf(CStashwellNode* node) {
  std::string name;
  node->GetName(name);
  return name;
}

}  // namespace

CTreeNodeBinding::CTreeNodeBinding(ITreeView& tree, CCollectionStore* store)
    : tree_(tree), store_(store) {}

CCollectionStore& CTreeNodeBinding::Store() const {
  return store_ != nullptr ? *store_ : GetCollectionStore();
}

TreeItem CTreeNodeBinding::InsertItemByKind(const std::string& text, int kind, TreeItem parentItem,
                                            TreeItem insertAfter) {
  int image = 0, selectedImage = 0;
  if (!ImagesOfKind(kind, image, selectedImage)) return 0;
  return tree_.InsertItem(parentItem, insertAfter, text, image, selectedImage);
}

bool CTreeNodeBinding::Fill() {
  itemNodes_.clear();
  CStashwellNode* root = Store().GetRootNode();
  if (root == nullptr) return true;
  TreeItem top = InsertItemByKind(NameOf(root), NODE_FOLDER, kTreeRoot, kTreeLast);
  if (top == 0) return true;
  itemNodes_[top] = root;
  AddChildItems(top, root);
  tree_.Expand(top);
  return true;
}

bool CTreeNodeBinding::AddChildItems(TreeItem parentItem, CStashwellNode* node) {
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  for (CStashwellNode* child : children) {
    TreeItem item = InsertItemByKind(NameOf(child), child->GetKind(), parentItem, kTreeLast);
    if (item == 0) continue;
    itemNodes_[item] = child;
    if (child->HasChildren()) AddChildItems(item, child);
  }
  return true;
}

TreeItem CTreeNodeBinding::AddItem(TreeItem parentItem, const std::string& key,
                                   const std::string& name, const std::string& value, int kind) {
  if (kind != NODE_FOLDER) return 0;
  return AddItemWithLink(parentItem, key, name, value, {}, kind);
}

TreeItem CTreeNodeBinding::AddItemWithLink(TreeItem parentItem, const std::string& key,
                                           const std::string& name, const std::string& value,
                                           const std::string& link, int kind) {
  CStashwellNode* parent = NodeOf(parentItem);
  if (parent == nullptr || !parent->IsFolder()) return 0;
  // The same notice applied twice to this tree shows the entry once.
  if (TreeItem existing = FindItemByKey(key)) return existing;
  CCollectionStore& store = Store();
  // True also when another panel of this process (or the notice itself) added the key already.
  bool added = kind == NODE_FOLDER ? store.AddNode(parent, key, name, value, kind)
                                   : store.AddNodeWithLink(parent, key, name, value, link, kind);
  CStashwellNode* node = nullptr;
  if (!added || !store.FindNode(key, node)) return 0;
  TreeItem item = InsertItemByKind(name, kind, parentItem, kTreeLast);
  if (item != 0) itemNodes_[item] = node;
  return item;
}

bool CTreeNodeBinding::DeleteItem(TreeItem item) {
  auto entry = itemNodes_.find(item);
  if (entry == itemNodes_.end() || tree_.GetParentItem(item) == 0) return false;
  if (TreeItem child = tree_.GetChildItem(item)) DeleteItems(child, false);
  CStashwellNode* node = entry->second;
  itemNodes_.erase(entry);
  tree_.DeleteItem(item);
  return Store().RemoveSubtree(node);
}

bool CTreeNodeBinding::DeleteItems(TreeItem item, bool keepItem) {
  // Siblings in a loop, children by recursion: the depth is that of the tree, not its width.
  for (TreeItem current = item; current != 0;) {
    TreeItem next = keepItem ? 0 : tree_.GetNextSiblingItem(current);
    if (TreeItem child = tree_.GetChildItem(current)) DeleteItems(child, false);
    if (!keepItem) {
      itemNodes_.erase(current);
      tree_.DeleteItem(current);
    }
    current = next;
  }
  return true;
}

bool CTreeNodeBinding::SetItemAttribute(TreeItem item, const std::string& value, int attribute) {
  CStashwellNode* node = NodeOf(item);
  if (node == nullptr) return false;
  if (attribute == ATTR_NAME) tree_.SetItemText(item, value);
  return Store().SetNodeAttribute(node, value, attribute);
}

bool CTreeNodeBinding::IsFolderItem(TreeItem item) const {
  CStashwellNode* node = NodeOf(item);
  return node != nullptr && node->IsFolder();
}

TreeItem CTreeNodeBinding::MoveItem(TreeItem targetItem, TreeItem item) {
  if (!CanMove(targetItem, item)) return 0;
  return MoveItemTree(item, targetItem, kTreeLast, true);
}

bool CTreeNodeBinding::CanMove(TreeItem targetItem, TreeItem item) const {
  if (NodeOf(item) == nullptr || !IsFolderItem(targetItem)) return false;
  // The top item never moves, and a folder never goes into its own subtree.
  if (tree_.GetParentItem(item) == 0 || IsSameOrBelow(targetItem, item)) return false;
  // The store refuses nodes nested deeper than a collection file may hold: a subtree that would
  // not fit below the target would leave the document on the way and never come back. A subtree
  // that goes no deeper than it is now fits already.
  const int targetDepth = DepthOf(targetItem);
  if (targetDepth < DepthOf(item)) return true;
  return targetDepth + HeightOf(item) <= CXmlDocumentWrapper::kMaxDepth;
}

bool CTreeNodeBinding::IsSameOrBelow(TreeItem item, TreeItem ancestor) const {
  for (TreeItem current = item; current != 0; current = tree_.GetParentItem(current))
    if (current == ancestor) return true;
  return false;
}

int CTreeNodeBinding::DepthOf(TreeItem item) const {
  int depth = 0;
  for (TreeItem current = item; current != 0; current = tree_.GetParentItem(current)) ++depth;
  return depth;
}

int CTreeNodeBinding::HeightOf(TreeItem item) const {
  int height = 0;
  for (TreeItem child = tree_.GetChildItem(item); child != 0;
       child = tree_.GetNextSiblingItem(child))
    height = std::max(height, HeightOf(child));
  return height + 1;
}

TreeItem CTreeNodeBinding::MoveItemTree(TreeItem item, TreeItem targetItem, TreeItem insertAfter,
                                        bool alone) {
  if (item == 0 || targetItem == 0) return 0;
  TreeItem first = 0;
  for (TreeItem current = item; current != 0;) {
    TreeItem next = alone ? 0 : tree_.GetNextSiblingItem(current);
    TreeItem child = tree_.GetChildItem(current);
    TreeItem newItem = CopyItem(current, targetItem, insertAfter);
    if (first == 0) first = newItem;
    if (child != 0 && newItem != 0) MoveItemTree(child, newItem, insertAfter, false);
    itemNodes_.erase(current);
    tree_.DeleteItem(current);
    current = next;
  }
  return first;
}

TreeItem CTreeNodeBinding::CopyItem(TreeItem item, TreeItem targetItem, TreeItem insertAfter) {
  CStashwellNode* node = NodeOf(item);
  CStashwellNode* target = NodeOf(targetItem);
  int image = 0, selectedImage = 0;
  std::string text;
  tree_.GetItemImages(item, image, selectedImage);
  tree_.GetItemText(item, text);
  TreeItem newItem = tree_.InsertItem(targetItem, insertAfter, text, image, selectedImage);
  if (newItem == 0 || node == nullptr) return newItem;
  if (target == nullptr) {
    itemNodes_[newItem] = node;
    return newItem;
  }
  std::string key;
  node->GetKey(key);
  CStashwellNode* indexed = nullptr;
  if (Store().FindNode(key, indexed) && indexed->GetParent() != target) MoveNode(node, target);
  CStashwellNode* moved = nullptr;
  if (Store().FindNode(key, moved)) itemNodes_[newItem] = moved;
  return newItem;
}

void CTreeNodeBinding::MoveNode(CStashwellNode* node, CStashwellNode* target) {
  std::string key, name, value, link;
  node->GetKey(key);
  node->GetName(name);
  node->GetValue(value);
  node->GetLink(link);
  const int kind = node->GetKind();
  CCollectionStore& store = Store();
  store.RemoveNode(node);
  if (kind == NODE_FOLDER)
    store.AddNode(target, key, name, value, kind);
  else
    store.AddNodeWithLink(target, key, name, value, link, kind);
}

CStashwellNode* CTreeNodeBinding::NodeOf(TreeItem item) const {
  auto entry = itemNodes_.find(item);
  return entry == itemNodes_.end() ? nullptr : entry->second;
}

TreeItem CTreeNodeBinding::FindItemByKey(const std::string& key) const {
  std::string nodeKey;
  for (const auto& [item, node] : itemNodes_) {
    if (node->GetKey(nodeKey) && g_ascii_strcasecmp(nodeKey.c_str(), key.c_str()) == 0) return item;
  }
  return 0;
}

}  // namespace stashwell
