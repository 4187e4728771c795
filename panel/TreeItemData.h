#pragma once
// What the collection tree keeps of one item: its handle, label and images, and for folders the
// list of its children, which the tree list model shows when the folder's row is expanded.

#include <memory>
#include <string>

#include "collection/TreeView.h"
#include "panel/TreeFolderModel.h"

namespace stashwell {

struct TreeItemData {
  TreeItemData(TreeItem itemId, TreeItem parentId, std::string label, int normal, int selected)
      : id(itemId),
        parent(parentId),
        text(std::move(label)),
        image(normal),
        selectedImage(selected),
        children(normal == kImageFolder || normal == kImageFolderOpen
                     ? std::make_unique<TreeFolderModel>()
                     : nullptr) {}

  const TreeItem id;
  const TreeItem parent;  // 0 for a top item
  std::string text;
  const int image;
  const int selectedImage;
  // Folder images hold children: they always have a list (maybe empty), so their rows can expand.
  const std::unique_ptr<TreeFolderModel> children;
  // The children are not in the list yet: they are built when the folder is first expanded.
  bool deferred = false;

  // A folder that shows no expander arrow: nothing in it, and nothing waiting to be built.
  bool IsEmptyFolder() const { return children && !deferred && children->Size() == 0; }
};

}  // namespace stashwell
