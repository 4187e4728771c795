#pragma once
// Keeps one tree widget and the collection in step: fills the tree from the store, remembers the
// node each item shows, and carries out adds, deletes, renames and moves on the items and the
// store together. Items are re-created, never re-parented: a moved item gets a new handle.
// Applying the same change twice is harmless (existing keys and missing keys change nothing), so
// every panel of a process may apply every notice to the one store.
// Items are indexed by node and by key, so that a notice costs the same in a tree of any size; a
// folder's children are inserted when the tree first needs them, where the tree can wait.

#include <map>
#include <string>
#include <unordered_map>

#include "collection/TreeView.h"

namespace stashwell {

class CCollectionStore;
class CStashwellNode;

class CTreeNodeBinding : public ITreeChildBuilder {
 public:
  // Binds `tree` (not owned) to `store`, or to the process store (GetCollectionStore) when null.
  explicit CTreeNodeBinding(ITreeView& tree, CCollectionStore* store = nullptr);
  CTreeNodeBinding(const CTreeNodeBinding&) = delete;
  CTreeNodeBinding& operator=(const CTreeNodeBinding&) = delete;

  // Inserts an item with the images of `kind` (1 to 3); 0 for any other kind.
  TreeItem InsertItemByKind(const std::string& text, int kind, TreeItem parentItem,
                            TreeItem insertAfter);
  // Fills an empty tree: one top item for the root node, its descendants in document order, only
  // the top item expanded (deeper folders' children wait when the tree defers them). True.
  bool Fill();
  // Inserts and binds the items of the node's children below `parentItem`, and theirs below them
  // (or later, when the tree defers them). True.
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
  // The item whose node's KEY equals `key` ignoring ASCII case, or 0. An entry whose folders'
  // children were deferred gets its items inserted on the way down.
  TreeItem FindItemByKey(const std::string& key) const;
  const std::map<TreeItem, CStashwellNode*>& itemNodes() const { return itemNodes_; }
  // Forgets every entry (the tree's items are left as they are).
  void Clear();
  // How many levels the item's subtree holds (1 for an item without children), from the nodes:
  // remembered until the binding next changes, so that a drag asks the subtree once.
  int SubtreeHeight(TreeItem item) const;

  // ITreeChildBuilder: inserts the deferred children of `item`.
  void BuildChildren(TreeItem item) override;

 private:
  CCollectionStore& Store() const;
  bool DeleteItems(TreeItem item, bool keepItem);
  TreeItem MoveItemTree(TreeItem item, TreeItem targetItem, TreeItem insertAfter, bool alone);
  TreeItem CopyItem(TreeItem item, TreeItem targetItem, TreeItem insertAfter);
  void MoveNode(CStashwellNode* node, CStashwellNode* target);
  bool IsSameOrBelow(TreeItem item, TreeItem ancestor) const;
  int DepthOf(TreeItem item) const;   // the top item is 1
  // Inserts and binds the node's item at the end of `parentItem`, with its children or deferred.
  TreeItem InsertNodeItem(TreeItem parentItem, CStashwellNode* node);
  void Bind(TreeItem item, CStashwellNode* node);
  void Unbind(TreeItem item);
  // The item of a node, inserting deferred children along its folders when needed; 0 for none.
  TreeItem ItemOfNode(CStashwellNode* node);
  // Inserts the item's children now when they were deferred.
  void EnsureBuilt(TreeItem item);
  // The item's first child, or 0; nothing is built for an item whose children were deferred.
  TreeItem BuiltChildOf(TreeItem item) const;

  ITreeView& tree_;
  CCollectionStore* store_;
  std::map<TreeItem, CStashwellNode*> itemNodes_;
  // The other two directions: node to item, and KEY (ASCII lower case) to item.
  std::unordered_map<const CStashwellNode*, TreeItem> nodeItems_;
  std::unordered_map<std::string, TreeItem> keyItems_;
  // Folder items whose children the tree deferred, with their nodes.
  std::unordered_map<TreeItem, CStashwellNode*> deferred_;
  // The last SubtreeHeight answer, valid while `changes_` stays as it was.
  unsigned long changes_ = 0;
  mutable struct {
    TreeItem item = 0;
    unsigned long changes = 0;
    int height = 0;
  } heightCache_;
};

}  // namespace stashwell
