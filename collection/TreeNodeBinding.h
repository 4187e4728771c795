#pragma once
// Keeps one tree widget and the collection in step: fills the tree from the store, remembers the
// node each item shows, and carries out adds, deletes, renames and moves on the items and the
// store together. Items are re-created, never re-parented: a moved item gets a new handle.
// Applying the same change twice is harmless (existing keys and missing keys change nothing), so
// every panel of a process may apply every notice to the one store.

#include <map>
#include <string>

#include "collection/TreeView.h"

namespace stashwell {

class CCollectionStore;
class CStashwellNode;

class CTreeNodeBinding {
 public:
  // Binds `tree` (not owned) to `store`, or to the process store (GetCollectionStore) when null.
  explicit CTreeNodeBinding(ITreeView& tree, CCollectionStore* store = nullptr);
  CTreeNodeBinding(const CTreeNodeBinding&) = delete;
  CTreeNodeBinding& operator=(const CTreeNodeBinding&) = delete;

  // Inserts an item with the images of `kind` (1 to 3); 0 for any other kind.
  TreeItem InsertItemByKind(const std::string& text, int kind, TreeItem parentItem,
                            TreeItem insertAfter);
  // Fills an empty tree: one top item for the root node, its descendants in document order, only
  // the top item expanded. True.
  bool Fill();
  // Inserts and binds the items of the node's children below `parentItem`, recursively. True.
  bool AddChildItems(TreeItem parentItem, CStashwellNode* node);
  // A folder item (and node, unless the key exists) at the end of `parentItem`; 0 when the
  // parent item is not bound (nothing is inserted then).
  TreeItem AddItem(TreeItem parentItem, const std::string& key, const std::string& name,
                   const std::string& value, int kind);
  // The same for a page or a link (kind 2 or 3), with its LINK.
  TreeItem AddItemWithLink(TreeItem parentItem, const std::string& key, const std::string& name,
                           const std::string& value, const std::string& link, int kind);
  // Removes the item, its subtree, their entries and their nodes in the store. False for an
  // unbound item or the top item.
  bool DeleteItem(TreeItem item);
  // Sets attribute 0 to 3 of the item's node; NAME also sets the label. False for an unbound item.
  bool SetItemAttribute(TreeItem item, const std::string& value, int attribute);
  // True when the item's node is a folder.
  bool IsFolderItem(TreeItem item) const;
  // Moves the item with its subtree to the end of the folder `targetItem`, in the tree and in the
  // store; the item that replaces it, or 0 when CanMove says no (nothing moves).
  TreeItem MoveItem(TreeItem targetItem, TreeItem item);
  // Whether MoveItem would move: both bound, the target a folder outside the item's subtree, the
  // item not the top item, and the subtree within the deepest nesting a collection file holds.
  bool CanMove(TreeItem targetItem, TreeItem item) const;

  // The node of a bound item, or null.
  CStashwellNode* NodeOf(TreeItem item) const;
  // The first bound item (in handle order) whose node's KEY equals `key` ignoring ASCII case; 0.
  TreeItem FindItemByKey(const std::string& key) const;
  const std::map<TreeItem, CStashwellNode*>& itemNodes() const { return itemNodes_; }
  // Forgets every entry (the tree's items are left as they are).
  void Clear() { itemNodes_.clear(); }

 private:
  CCollectionStore& Store() const;
  bool DeleteItems(TreeItem item, bool keepItem);
  TreeItem MoveItemTree(TreeItem item, TreeItem targetItem, TreeItem insertAfter, bool alone);
  TreeItem CopyItem(TreeItem item, TreeItem targetItem, TreeItem insertAfter);
  void MoveNode(CStashwellNode* node, CStashwellNode* target);
  bool IsSameOrBelow(TreeItem item, TreeItem ancestor) const;
  int DepthOf(TreeItem item) const;   // the top item is 1
  int HeightOf(TreeItem item) const;  // an item without children is 1

  ITreeView& tree_;
  CCollectionStore* store_;
  std::map<TreeItem, CStashwellNode*> itemNodes_;
};

}  // namespace stashwell
