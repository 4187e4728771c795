// The tree interface of the binding (ITreeView), on the list model: one TreeItemObject per item,
// the children of a folder in its own list store.
#include "panel/TreeCtrlImpl.h"

namespace stashwell {

TreeItem CTreeCtrl::InsertItem(TreeItem parent, TreeItem after, const std::string& text, int image,
                               int selectedImage) {
  Glib::RefPtr<TreeItemObject::Store> store;
  if (parent == kTreeRoot) {
    store = impl_->top;
  } else if (TreeItemObject* object = impl_->Find(parent)) {
    store = object->children;
  }
  if (!store) return 0;
  TreeItem id = ++impl_->lastId;
  auto object =
      TreeItemObject::create(id, parent == kTreeRoot ? 0 : parent, text, image, selectedImage);
  impl_->items[id] = object;
  if (parent == impl_->batchParent && after == kTreeLast) {
    impl_->batch.push_back(object);
    return id;
  }
  guint position = store->get_n_items();
  if (after == kTreeFirst) {
    position = 0;
  } else if (after != kTreeLast) {
    TreeItemObject* previous = impl_->Find(after);
    position = previous != nullptr ? IndexIn(store, previous) : GTK_INVALID_LIST_POSITION;
    if (position == GTK_INVALID_LIST_POSITION) {
      impl_->items.erase(id);
      return 0;
    }
    ++position;
  }
  store->insert(position, object);
  // No connection per folder: every change of a folder's list is made here and in DeleteItem.
  if (parent != kTreeRoot) impl_->ShowEmptiness(parent);
  return id;
}

bool CTreeCtrl::DeleteItem(TreeItem item) {
  Glib::RefPtr<TreeItemObject> object;
  if (auto found = impl_->items.find(item); found != impl_->items.end()) object = found->second;
  if (!object) return false;
  auto store = impl_->StoreOf(*object);
  impl_->ForgetSubtree(item);
  guint position = store ? IndexIn(store, object.get()) : GTK_INVALID_LIST_POSITION;
  if (position != GTK_INVALID_LIST_POSITION) store->remove(position);
  if (object->parent != 0) impl_->ShowEmptiness(object->parent);
  return true;
}

bool CTreeCtrl::GetItemText(TreeItem item, std::string& out) const {
  TreeItemObject* object = impl_->Find(item);
  if (object == nullptr) return false;
  out = object->text;
  return true;
}

bool CTreeCtrl::SetItemText(TreeItem item, const std::string& text) {
  TreeItemObject* object = impl_->Find(item);
  if (object == nullptr) return false;
  object->text = text;
  if (TreeItemRow* row = impl_->RowWidget(item)) {
    row->SetText(text);
    impl_->Describe(*row, item);
  }
  return true;
}

bool CTreeCtrl::GetItemImages(TreeItem item, int& image, int& selectedImage) const {
  TreeItemObject* object = impl_->Find(item);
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
  auto row = std::dynamic_pointer_cast<Gtk::TreeListRow>(impl_->selection->get_selected_item());
  if (!row) return 0;
  auto object = std::dynamic_pointer_cast<TreeItemObject>(row->get_item());
  return object ? object->id : 0;
}

TreeItem CTreeCtrl::GetChildItem(TreeItem item) const {
  impl_->Build(item);
  TreeItemObject* object = impl_->Find(item);
  if (object == nullptr || !object->children || object->children->get_n_items() == 0) return 0;
  return object->children->get_item(0)->id;
}

TreeItem CTreeCtrl::GetNextSiblingItem(TreeItem item) const {
  TreeItemObject* object = impl_->Find(item);
  if (object == nullptr) return 0;
  auto store = impl_->StoreOf(*object);
  if (!store) return 0;
  // Walks go from sibling to sibling: the last answer's position is tried before a search, so
  // that walking a folder of thousands of entries is not quadratic.
  Impl::SiblingHint& hint = impl_->siblingHint;
  guint position = GTK_INVALID_LIST_POSITION;
  if (hint.item == item && hint.store == store.get() && hint.position < store->get_n_items() &&
      store->get_item(hint.position).get() == object)
    position = hint.position;
  else
    position = IndexIn(store, object);
  if (position == GTK_INVALID_LIST_POSITION || position + 1 >= store->get_n_items()) return 0;
  TreeItem next = store->get_item(position + 1)->id;
  hint = {next, store.get(), position + 1};
  return next;
}

bool CTreeCtrl::DeferChildren(TreeItem item, ITreeChildBuilder& builder) {
  TreeItemObject* object = impl_->Find(item);
  if (object == nullptr || !object->children || object->children->get_n_items() != 0) return false;
  impl_->builder = &builder;
  object->deferred = true;
  return true;
}

TreeItem CTreeCtrl::GetParentItem(TreeItem item) const {
  TreeItemObject* object = impl_->Find(item);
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
