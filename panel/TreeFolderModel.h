#pragma once
// The list of one folder's children as the tree list model sees it: the items' handles in order.
// The object the list hands out for an item (holding only its handle) is made when the list first
// asks for that position, so that opening a folder of thousands makes a screenful of objects, not
// thousands. An object once made stays the item's for as long as the item is in the list.

#include <gtk/gtk.h>

#include <vector>

#include "collection/TreeView.h"

namespace stashwell {

struct StashwellTreeFolder;

// The item handle an object of a folder list stands for; 0 for any other object.
TreeItem TreeItemOfObject(gpointer object);

class TreeFolderModel {
 public:
  TreeFolderModel();
  ~TreeFolderModel();
  TreeFolderModel(const TreeFolderModel&) = delete;
  TreeFolderModel& operator=(const TreeFolderModel&) = delete;

  // The list model itself (a reference stays with this object).
  GListModel* Model() const;
  guint Size() const;
  // The item at `position` (which must be below Size()).
  TreeItem At(guint position) const;
  // The position of `item`, or GTK_INVALID_LIST_POSITION.
  guint Find(TreeItem item) const;
  // Each change is announced to the list at once, as one change.
  void Insert(guint position, TreeItem item);
  void Append(const std::vector<TreeItem>& items);
  void Remove(guint position);

 private:
  StashwellTreeFolder* folder_;
};

}  // namespace stashwell
