#pragma once
// The widget of one row of the collection tree: the expander with its indentation, the item's
// icon from the icon theme and a plain label. Rows are many and made in bursts (a folder of
// thousands opened), so a row holds no event controllers of its own: the tree's list view takes
// the clicks and drags and finds the row under the pointer (RowAt). The edit box exists only while
// the row's label is being renamed. The frame of the selected label is drawn by the tree's style
// sheet (InstallTreeStyle).

#include <gtkmm.h>

#include <memory>
#include <string>

#include "collection/TreeView.h"
#include "panel/TreeRowLabel.h"

namespace stashwell {

struct TreeItemData;

// The icon theme name of a tree image: a folder, an open folder, a saved page, a link.
const char* IconNameOfImage(int image);

// Adds the tree's style sheet to the default display once; later calls do nothing.
void InstallTreeStyle();

// What a row shows for a name: the name itself, or a placeholder for an empty one (the stored
// name stays empty).
std::string ShownName(const std::string& name);

class TreeItemRow : public Gtk::TreeExpander {
 public:
  TreeItemRow();
  ~TreeItemRow() override;

  // Shows `item` on `row`; `selected` picks the selected image.
  void Show(const Glib::RefPtr<Gtk::TreeListRow>& row, const TreeItemData& item, bool selected);
  // Forgets the item (the row widget is kept for another item).
  void Clear();
  void SetSelected(bool selected);
  // The entry's name; the tooltip gives the whole of it when the label is cut short.
  void SetText(const std::string& text);
  void SetDropTarget(bool on);
  // A folder without children shows no expander arrow.
  void SetEmptyFolder(bool empty);
  Gtk::Label& Label() { return label_; }
  // The tooltip's text: the whole name (none for an empty one).
  const std::string& TooltipText() const { return text_; }
  // The icon and the label together (the picture a drag carries).
  Gtk::Widget& Content() { return box_; }
  TreeItem item() const { return item_; }
  // Keeps `watch` (a connection to the shown row's expansion) until the row shows another item.
  void WatchExpansion(sigc::connection watch) { expansionWatch_ = watch; }

  // The edit box in place of the label, holding `text` (made once per edit), and taken away again
  // by CloseEditor. Null while the label is not being edited. FocusEditor gives it the keyboard
  // focus with its whole text selected.
  Gtk::Entry& OpenEditor(const std::string& text);
  void FocusEditor();
  Gtk::Entry* Editor() const { return editor_.get(); }
  void CloseEditor();

  // The row that `widget` (a widget inside a row, or the list view's item widget around one)
  // belongs to, or null.
  static TreeItemRow* Of(GtkWidget* widget);

 protected:
  // The list view focuses a row's item widget, never the edit box inside: focus given back to the
  // tree ends an edit instead of landing in it again.
  bool grab_focus_vfunc() override { return false; }

 private:
  Gtk::Box box_;
  Gtk::Image icon_;
  TreeRowLabel label_;
  std::unique_ptr<Gtk::Entry> editor_;
  std::string text_;
  TreeItem item_ = 0;
  sigc::connection expansionWatch_;
  int image_ = 0;
  int selectedImage_ = 0;
  int shownImage_ = -1;
  bool folderShown_ = false;  // the expander's drag-hover controller has gone
};

}  // namespace stashwell
