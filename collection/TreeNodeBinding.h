#pragma once
// Keeps one tree widget showing the collection: fills the tree from the store, remembers the
// node each item shows, and mirrors each change the store has taken (adds, deletes, renames,
// moves) in the items. It never changes the store: a change is made once, by the change path
// (the keeper records it, ApplyCollectionChange applies it), and every tree of every panel then
// only shows it. Items are re-created, never re-parented: a moved item gets a new handle.
// Mirroring the same change twice is harmless, so every panel of a process mirrors every notice.
// Items are indexed by node and by key, so that a notice costs the same in a tree of any size; a
// folder's children are inserted when the tree first needs them, where the tree can wait.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collection/CollectionChange.h"
#include "collection/FlatIndex.h"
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
  // Shows `change`, which the store holds already, in the tree: an added entry last in its
  // folder's item, a deleted entry's items gone, a renamed entry's label its NAME, a moved entry's
  // items re-created last in the target folder's item. True when the tree shows the change; false
  // and no change to the tree when the items it names are not there (a folder not shown, an entry
  // the store does not hold, a move CanMove refuses).
  bool MirrorChange(const CollectionChange& change);
  // True when the item's node is a folder.
  bool IsFolderItem(TreeItem item) const;
  // Whether a move of the item into the folder `targetItem` can be shown: both bound, the target a
  // folder outside the item's subtree, the item not the top item, and the subtree within the
  // deepest nesting a collection file holds.
  bool CanMove(TreeItem targetItem, TreeItem item) const;

  // The node of a bound item, or null.
  CStashwellNode* NodeOf(TreeItem item) const;
  // The item whose node's KEY equals `key` ignoring ASCII case, or 0. An entry whose folders'
  // children were deferred gets its items inserted on the way down.
  TreeItem FindItemByKey(const std::string& key) const;
  // Every bound item with its node, in no particular order.
  std::vector<std::pair<TreeItem, CStashwellNode*>> itemNodes() const;
  // Forgets every entry (the tree's items are left as they are).
  void Clear();
  // How many levels the item's subtree holds (1 for an item without children), from the nodes:
  // remembered until the binding next changes, so that a drag asks the subtree once.
  int SubtreeHeight(TreeItem item) const;

  // ITreeChildBuilder: inserts the deferred children of `item`.
  void BuildChildren(TreeItem item) override;

 private:
  CCollectionStore& Store() const;
  // The four kinds of change, on the items only.
  TreeItem ShowAdded(TreeItem parentItem, const std::string& key);
  bool RemoveItem(TreeItem item);
  bool RelabelItem(TreeItem item);
  TreeItem MoveItem(TreeItem targetItem, TreeItem item);
  bool DeleteItems(TreeItem item, bool keepItem);
  TreeItem MoveItemTree(TreeItem item, TreeItem targetItem, TreeItem insertAfter, bool alone);
  TreeItem CopyItem(TreeItem item, TreeItem targetItem, TreeItem insertAfter);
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
  // Item to node; the other two directions: node to item, and KEY (a hash of it in ASCII lower
  // case) to item.
  FlatIndex itemNodes_;
  FlatIndex nodeItems_;
  FlatIndex keyItems_;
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
