#pragma once
// The widget of one row of the collection tree: the expander with its indentation, the item's
// icon from the icon theme and its label, which opens for in-place editing. The frame of the
// selected label is drawn by the tree's style sheet (InstallTreeStyle).

#include <gtkmm.h>

#include <string>

#include "collection/TreeView.h"

namespace stashwell {

class TreeItemObject;

// The icon theme name of a tree image: a folder, an open folder, a saved page, a link.
const char* IconNameOfImage(int image);

// Adds the tree's style sheet to the default display once; later calls do nothing.
void InstallTreeStyle();

class TreeItemRow : public Gtk::TreeExpander {
 public:
  TreeItemRow();

  // Shows `item` on `row`; `selected` picks the selected image.
  void Show(const Glib::RefPtr<Gtk::TreeListRow>& row, const TreeItemObject& item, bool selected);
  // Forgets the item (the row widget is kept for another item).
  void Clear();
  void SetSelected(bool selected);
  void SetText(const std::string& text);
  void SetDropTarget(bool on);
  // A folder without children shows no expander arrow.
  void SetEmptyFolder(bool empty);
  Gtk::EditableLabel& Label() { return label_; }
  // The icon and the label together (the picture a drag carries).
  Gtk::Widget& Content() { return box_; }
  TreeItem item() const { return item_; }
  // Keeps `watch` (a connection to the shown row's expansion) until the row shows another item.
  void WatchExpansion(sigc::connection watch) { expansionWatch_ = watch; }

 private:
  void DetachFocusOutOfLabel();

  Gtk::Box box_;
  Gtk::Image icon_;
  Gtk::EditableLabel label_;
  TreeItem item_ = 0;
  sigc::connection expansionWatch_;
  int image_ = 0;
  int selectedImage_ = 0;
};

}  // namespace stashwell
