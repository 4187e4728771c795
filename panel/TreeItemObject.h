#pragma once
// One item of the collection tree's list model: its handle, label and images, and for folders the
// list of its children, which the tree list model shows when the folder's row is expanded.

#include <giomm/liststore.h>
#include <glibmm/object.h>

#include <string>

#include "collection/TreeView.h"

namespace stashwell {

class TreeItemObject : public Glib::Object {
 public:
  using Store = Gio::ListStore<TreeItemObject>;

  static Glib::RefPtr<TreeItemObject> create(TreeItem id, TreeItem parent, std::string text,
                                             int image, int selectedImage) {
    return Glib::make_refptr_for_instance<TreeItemObject>(
        new TreeItemObject(id, parent, std::move(text), image, selectedImage));
  }

  const TreeItem id;
  const TreeItem parent;  // 0 for a top item
  std::string text;
  const int image;
  const int selectedImage;
  // Folder images hold children: they always have a list (maybe empty), so their rows can expand.
  const Glib::RefPtr<Store> children;
  // The children are not in the list yet: they are built when the folder is first expanded.
  bool deferred = false;

  // A folder that shows no expander arrow: nothing in it, and nothing waiting to be built.
  bool IsEmptyFolder() const { return children && !deferred && children->get_n_items() == 0; }

 protected:
  TreeItemObject(TreeItem itemId, TreeItem parentId, std::string label, int normal, int selected)
      : id(itemId),
        parent(parentId),
        text(std::move(label)),
        image(normal),
        selectedImage(selected),
        children(normal == kImageFolder || normal == kImageFolderOpen ? Store::create() : nullptr) {
  }
};

}  // namespace stashwell
