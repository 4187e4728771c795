#pragma once
// The few things the tree binding asks of a tree widget. Kept free of any toolkit so that the
// binding runs (and is tested) without a display; the panel's tree control implements it on GTK.

#include <cstdint>
#include <string>

namespace stashwell {

// An item handle; 0 is no item. Handles are never reused while the tree lives.
using TreeItem = std::uintptr_t;

// Special parents and positions for InsertItem.
constexpr TreeItem kTreeRoot = ~TreeItem{0};       // parent: the top level
constexpr TreeItem kTreeLast = ~TreeItem{0} - 1;   // after: the end of the parent's children
constexpr TreeItem kTreeFirst = ~TreeItem{0} - 2;  // after: before the parent's first child

// Item images: a folder (normal and selected), a saved page, a link. Folder images mark the items
// that can hold children.
enum TreeImage : int {
  kImageFolder = 0,
  kImageFolderOpen = 1,
  kImagePage = 2,
  kImageLink = 3,
};

// Builds the children of an item whose children a tree deferred (ITreeView::DeferChildren).
class ITreeChildBuilder {
 public:
  virtual void BuildChildren(TreeItem item) = 0;

 protected:
  ~ITreeChildBuilder() = default;
};

class ITreeView {
 public:
  virtual ~ITreeView() = default;
  // A new item under `parent` after `after`, with a label and its normal and selected image;
  // 0 when the parent or the position is unknown.
  virtual TreeItem InsertItem(TreeItem parent, TreeItem after, const std::string& text, int image,
                              int selectedImage) = 0;
  // Removes the item with its whole subtree; false for an unknown item.
  virtual bool DeleteItem(TreeItem item) = 0;
  // The label; false and `out` untouched for an unknown item.
  virtual bool GetItemText(TreeItem item, std::string& out) const = 0;
  virtual bool SetItemText(TreeItem item, const std::string& text) = 0;
  // The normal and selected image; false for an unknown item.
  virtual bool GetItemImages(TreeItem item, int& image, int& selectedImage) const = 0;
  // Shows the item's children.
  virtual bool Expand(TreeItem item) = 0;
  // Makes the item the selected one (its ancestors are expanded so that it can be seen).
  virtual bool SelectItem(TreeItem item) = 0;
  virtual TreeItem GetSelectedItem() const = 0;
  // First child, next sibling, parent: 0 when there is none (the parent of a top item is 0).
  virtual TreeItem GetChildItem(TreeItem item) const = 0;
  virtual TreeItem GetNextSiblingItem(TreeItem item) const = 0;
  virtual TreeItem GetParentItem(TreeItem item) const = 0;
  // Offers to leave the children of a folder item out until they are first needed: when the tree
  // accepts (true), it calls `builder.BuildChildren(item)` once, before the item is first expanded
  // or its children are walked, counted or shown. A tree that does not defer answers false and the
  // caller inserts the children at once.
  virtual bool DeferChildren(TreeItem /*item*/, ITreeChildBuilder& /*builder*/) { return false; }
};

}  // namespace stashwell
