// The tree interface of the binding (ITreeView), on the list model: one TreeItemData per item,
// the children of a folder in its own folder list.
#include "panel/TreeCtrlImpl.h"

namespace stashwell {

TreeItem CTreeCtrl::InsertItem(TreeItem parent, TreeItem after, const std::string& text, int image,
                               int selectedImage) {
  TreeFolderModel* store = nullptr;
  if (parent == kTreeRoot) {
    store = &impl_->top;
  } else if (TreeItemData* object = impl_->Find(parent)) {
    store = object->children.get();
  }
  if (store == nullptr) return 0;
  guint position = store->Size();
  if (after == kTreeFirst) {
    position = 0;
  } else if (after != kTreeLast) {
    position = impl_->Find(after) != nullptr ? store->Find(after) : GTK_INVALID_LIST_POSITION;
    if (position == GTK_INVALID_LIST_POSITION) return 0;
    ++position;
  }
  TreeItem id = ++impl_->lastId;
  impl_->items.try_emplace(id, id, parent == kTreeRoot ? 0 : parent, text, image, selectedImage);
  if (parent == impl_->batchParent && after == kTreeLast) {
    impl_->batch.push_back(id);
    return id;
  }
  store->Insert(position, id);
  // No connection per folder: every change of a folder's list is made here and in DeleteItem.
  if (parent != kTreeRoot) impl_->ShowEmptiness(parent);
  return id;
}

bool CTreeCtrl::DeleteItem(TreeItem item) {
  TreeItemData* object = impl_->Find(item);
  if (object == nullptr) return false;
  TreeFolderModel* store = impl_->StoreOf(*object);
  const TreeItem parent = object->parent;
  // The item's own folder list (if any) lives until the list has heard that the item has gone.
  impl_->ForgetSubtree(item);
  guint position = store != nullptr ? store->Find(item) : GTK_INVALID_LIST_POSITION;
  if (position != GTK_INVALID_LIST_POSITION) store->Remove(position);
  if (parent != 0) impl_->ShowEmptiness(parent);
  return true;
}

bool CTreeCtrl::GetItemText(TreeItem item, std::string& out) const {
  const TreeItemData* object = impl_->Find(item);
  if (object == nullptr) return false;
  out = object->text;
  return true;
}

bool CTreeCtrl::SetItemText(TreeItem item, const std::string& text) {
  TreeItemData* object = impl_->Find(item);
  if (object == nullptr) return false;
  object->text = text;
  if (TreeItemRow* row = impl_->RowWidget(item)) {
    row->SetText(text);
    impl_->Describe(*row, item);
  }
  return true;
}

bool CTreeCtrl::GetItemImages(TreeItem item, int& image, int& selectedImage) const {
  const TreeItemData* object = impl_->Find(item);
  if (object == nullptr) return false;
  image = object->image;
  selectedImage = object->selectedImage;
  return true;
}

bool CTreeCtrl::Expand(TreeItem item) {
  // An item inside a collapsed folder stays as it is: expanding never reveals hidden folders.
  auto row = impl_->RowOf(item, false);
  if (!row || !row->is_expandable()) return false;
  impl_->Build(item);
  row->set_expanded(true);
  return true;
}

bool CTreeCtrl::SelectItem(TreeItem item) {
  auto row = impl_->RowOf(item, true);
  if (!row) return false;
  const guint position = row->get_position();
  impl_->selection->set_selected(position);
  view_.activate_action("list.scroll-to-item", Glib::Variant<guint32>::create(position));
  return true;
}

TreeItem CTreeCtrl::GetSelectedItem() const {
  gpointer row = gtk_single_selection_get_selected_item(impl_->selection->gobj());
  return row != nullptr && GTK_IS_TREE_LIST_ROW(row) ? ItemOfRow(GTK_TREE_LIST_ROW(row)) : 0;
}

TreeItem CTreeCtrl::GetChildItem(TreeItem item) const {
  impl_->Build(item);
  const TreeItemData* object = impl_->Find(item);
  if (object == nullptr || !object->children || object->children->Size() == 0) return 0;
  return object->children->At(0);
}

TreeItem CTreeCtrl::GetNextSiblingItem(TreeItem item) const {
  const TreeItemData* object = impl_->Find(item);
  if (object == nullptr) return 0;
  const TreeFolderModel* store = impl_->StoreOf(*object);
  if (store == nullptr) return 0;
  // Walks go from sibling to sibling: the last answer's position is tried before a search, so
  // that walking a folder of thousands of entries is not quadratic.
  Impl::SiblingHint& hint = impl_->siblingHint;
  guint position = GTK_INVALID_LIST_POSITION;
  if (hint.item == item && hint.store == store && hint.position < store->Size() &&
      store->At(hint.position) == item)
    position = hint.position;
  else
    position = store->Find(item);
  if (position == GTK_INVALID_LIST_POSITION || position + 1 >= store->Size()) return 0;
  TreeItem next = store->At(position + 1);
  hint = {next, store, position + 1};
  return next;
}

bool CTreeCtrl::DeferChildren(TreeItem item, ITreeChildBuilder& builder) {
  TreeItemData* object = impl_->Find(item);
  if (object == nullptr || !object->children || object->children->Size() != 0) return false;
  impl_->builder = &builder;
  object->deferred = true;
  return true;
}

TreeItem CTreeCtrl::GetParentItem(TreeItem item) const {
  const TreeItemData* object = impl_->Find(item);
  return object != nullptr ? object->parent : 0;
}

bool CTreeCtrl::IsExpanded(TreeItem item) const {
  auto row = impl_->RowOf(item, false);
  return row && row->get_expanded();
}

Gtk::Label* CTreeCtrl::LabelOf(TreeItem item) const {
  TreeItemRow* row = impl_->RowWidget(item);
  return row != nullptr ? &row->Label() : nullptr;
}

Gtk::Entry* CTreeCtrl::EditorOf(TreeItem item) const {
  TreeItemRow* row = impl_->RowWidget(item);
  return row != nullptr && item == impl_->editItem ? row->Editor() : nullptr;
}

std::string CTreeCtrl::TooltipOf(TreeItem item) const {
  TreeItemRow* row = impl_->RowWidget(item);
  return row != nullptr ? row->TooltipText() : std::string();
}

}  // namespace stashwell
