#pragma once
// The private state of the collection tree control, shared by the files that make it up: the list
// model adapter, the rows, the snapshot buttons and the notices.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "panel/TreeCtrl.h"
#include "panel/TreeFolderModel.h"
#include "panel/TreeItemData.h"
#include "panel/TreeItemRow.h"

namespace stashwell {

// Attribute 0 to 3 of the node (empty for none).
std::string Attribute(CStashwellNode* node, int index);
// The collection folder of the process store, with its trailing separator.
std::string CollectionFolder();
// The item a row of the tree list model shows (0 for none).
TreeItem ItemOfRow(GtkTreeListRow* row);

struct CTreeCtrl::Impl {
  explicit Impl(CTreeCtrl& tree) : self(tree) {}

  CTreeCtrl& self;
  TreeFolderModel top;
  Glib::RefPtr<Gtk::TreeListModel> model;
  Glib::RefPtr<Gtk::SingleSelection> selection;
  Glib::RefPtr<Gtk::SignalListItemFactory> factory;
  Glib::RefPtr<Gio::SimpleActionGroup> actions;
  std::unordered_map<TreeItem, TreeItemData> items;
  std::unordered_map<TreeItem, TreeItemRow*> rows;  // rows bound to an item now
  Gtk::PopoverMenu menu;
  Glib::RefPtr<Gtk::FileChooserNative> exportDialog;
  std::unique_ptr<Gtk::MessageDialog> message;
  std::unique_ptr<Gtk::MessageDialog> replaceQuestion;  // an export about to replace a file
  std::unique_ptr<Gtk::MessageDialog> deleteQuestion;   // a folder with entries about to go
  std::function<void(const std::string&)> fileManager;
  // Gone with the tree: a file manager's late answer asks it before telling the reader.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  TreeItem lastId = 0;
  // Who builds deferred children, and the folder being built with the items made for it so far.
  ITreeChildBuilder* builder = nullptr;
  TreeItem batchParent = 0;
  std::vector<TreeItem> batch;
  TreeItem shownSelected = 0;
  TreeItem editItem = 0;     // the item whose label is open for editing
  TreeItem pendingEdit = 0;  // editing waits for the item's row to be bound
  TreeItem dragItem = 0;
  Glib::RefPtr<Gdk::Paintable> dragPicture;  // the dragged row's icon and label
  // A click on the selected entry opens its label once no second click has come.
  TreeItem clickRename = 0;
  sigc::connection renameOnClick;
  TreeItem dropHighlight = 0;
  int handlingNotice = 0;
  // Where the last next-sibling answer stood (compared, never dereferenced).
  struct SiblingHint {
    TreeItem item = 0;
    const TreeFolderModel* store = nullptr;
    guint position = 0;
  } siblingHint;

  TreeItemData* Find(TreeItem item) {
    auto found = items.find(item);
    return found == items.end() ? nullptr : &found->second;
  }
  const TreeItemData* Find(TreeItem item) const {
    auto found = items.find(item);
    return found == items.end() ? nullptr : &found->second;
  }
  TreeItemRow* RowWidget(TreeItem item) const {
    auto found = rows.find(item);
    return found == rows.end() ? nullptr : found->second;
  }
  TreeFolderModel* StoreOf(const TreeItemData& item) {
    if (item.parent == 0) return &top;
    TreeItemData* parent = Find(item.parent);
    return parent != nullptr ? parent->children.get() : nullptr;
  }

  // The item's row of the list model; its ancestors are expanded on the way when `expand` is set,
  // otherwise there is no row unless they are all expanded already.
  Glib::RefPtr<Gtk::TreeListRow> RowOf(TreeItem item, bool expand) {
    std::vector<TreeItemData*> chain;
    for (TreeItemData* current = Find(item); current != nullptr; current = Find(current->parent))
      chain.insert(chain.begin(), current);
    if (chain.empty()) return {};
    Glib::RefPtr<Gtk::TreeListRow> row;
    for (TreeItemData* link : chain) {
      TreeFolderModel* store = StoreOf(*link);
      guint position = store != nullptr ? store->Find(link->id) : GTK_INVALID_LIST_POSITION;
      if (position == GTK_INVALID_LIST_POSITION) return {};
      if (!row) {
        row = model->get_child_row(position);
      } else {
        if (!row->get_expanded()) {
          if (!expand) return {};
          Build(ItemOfRow(row->gobj()));
          row->set_expanded(true);
        }
        row = row->get_child_row(position);
      }
      if (!row) return {};
    }
    return row;
  }

  // Shuts the item's row before its subtree is taken apart item by item: the list view then sees
  // one change instead of one per entry (a folder of thousands would otherwise take minutes).
  void Collapse(TreeItem item) {
    if (auto row = RowOf(item, false); row && row->get_expanded()) row->set_expanded(false);
  }

  void ForgetSubtree(TreeItem item) {
    TreeItemData* object = Find(item);
    if (object == nullptr) return;
    if (object->children) {
      for (guint i = 0; i < object->children->Size(); ++i) ForgetSubtree(object->children->At(i));
    }
    if (editItem == item || pendingEdit == item) CancelEdit();
    if (dragItem == item) dragItem = 0;
    if (dropHighlight == item) dropHighlight = 0;
    if (shownSelected == item) shownSelected = 0;
    items.erase(item);
  }

  void CancelEdit() {
    TreeItem item = editItem;
    editItem = pendingEdit = 0;
    if (TreeItemRow* row = RowWidget(item)) row->CloseEditor();
  }

  // Opens the row's edit box on the item's name; its end (Enter, Escape, the focus leaving) is
  // announced by CommitLabelEdit.
  void StartEditing(TreeItemRow& row);

  void OnSelectionChanged() {
    TreeItem selected = self.GetSelectedItem();
    if (selected == shownSelected) return;
    if (TreeItemRow* row = RowWidget(shownSelected)) row->SetSelected(false);
    if (TreeItemRow* row = RowWidget(selected)) row->SetSelected(true);
    shownSelected = selected;
  }

  void HighlightDrop(TreeItem item) {
    if (item == dropHighlight) return;
    if (TreeItemRow* row = RowWidget(dropHighlight)) row->SetDropTarget(false);
    if (TreeItemRow* row = RowWidget(item)) row->SetDropTarget(true);
    dropHighlight = item;
    if (item != 0)
      self.view_.add_css_class("has-drop-target");
    else
      self.view_.remove_css_class("has-drop-target");
  }

  void ShowEmptiness(TreeItem folder) {
    TreeItemData* object = Find(folder);
    TreeItemRow* row = RowWidget(folder);
    if (object != nullptr && row != nullptr && object->children)
      row->SetEmptyFolder(object->IsEmptyFolder());
  }

  // Inserts the deferred children of a folder, all in one change of its list.
  void Build(TreeItem folder) {
    TreeItemData* object = Find(folder);
    if (object == nullptr || !object->deferred || builder == nullptr) return;
    object->deferred = false;
    batchParent = folder;
    builder->BuildChildren(folder);
    batchParent = 0;
    std::vector<TreeItem> added;
    added.swap(batch);
    object->children->Append(added);
    ShowEmptiness(folder);
  }

  // The tree list model's question for each row it shows: the folder list of a folder item, none
  // for anything else.
  static GListModel* ChildrenOf(gpointer object, gpointer impl);
  void Setup(const Glib::RefPtr<Gtk::ListItem>& listItem);
  void Bind(const Glib::RefPtr<Gtk::ListItem>& listItem);
  void Unbind(const Glib::RefPtr<Gtk::ListItem>& listItem);
  // The row under (x, y) of the list view, and its item (0 for none).
  TreeItemRow* RowAt(double x, double y) const;
  TreeItem ItemAt(double x, double y) const;
  // The list view's click gesture, drag source and drop target, which act on the row under the
  // pointer.
  void AddViewControllers();
  void AddViewDragAndDrop();
  void AddActions();
  void OnActivate(guint position);
  bool MoveByDrop(TreeItem drag, TreeItem hit);
  void RestoreSelection();
  void Inform(const std::string& text);
  bool CopySnapshot(const std::string& source, std::string destination);
  // The save dialog's answer: copies the snapshot there, asking first when ".html" has to be
  // added and a file of the longer name exists.
  void ExportChosen(const std::string& source, const std::string& chosen);
  // Gives the row of `item` (and the list view's widget around it) the entry's name and kind as
  // its accessible label and description.
  void Describe(TreeItemRow& row, TreeItem item);
  // The entry to select once `item` is deleted: its next sibling, else the one before, else its
  // folder.
  TreeItem NeighbourAfterDelete(TreeItem item) const;
  // Whether `item` is `outer` or lies below it.
  bool Contains(TreeItem outer, TreeItem item) const;
  // A selected saved page whose KEY names no snapshot file: tells the reader so; true then.
  bool TellWhyNoSnapshot();
};

}  // namespace stashwell
