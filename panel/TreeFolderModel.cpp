/*
 * Implements a GListModel in plain GObject C for the children of one folder, with a C++ wrapper
 * that edits it. The wrapper changes two parallel vectors inside the GObject and then emits
 * items-changed; GTK answers by calling back through the interface functions, which read the same
 * vectors. Objects handed out carry just a handle, which TreeItemOfObject turns back into a tree
 * item.
 */
#include "panel/TreeFolderModel.h"

#include <gtk/gtk.h>

#include <new>

namespace stashwell {

// The object of one item: its handle only (the tree keeps what the item shows).
struct StashwellTreeItem {
  // Must stay the first member: GObject code and the casts here treat a pointer to the struct as a
  // pointer to its parent.
  GObject parent;
  TreeItem id;
};
struct StashwellTreeItemClass {
  GObjectClass parent;
};

struct StashwellTreeFolder {
  GObject parent;
  // Kept in a struct of its own so that one placement new and one destructor call cover both
  // vectors, since GObject allocates the instance without running C++ constructors.
  struct Contents {
    std::vector<TreeItem> items;
    // Parallel to `items`: the object of each position, null until the list first asks for it.
    std::vector<GObject*> objects;
  } contents;
};
struct StashwellTreeFolderClass {
  GObjectClass parent;
};

namespace {

GType stashwell_tree_item_get_type();
GType stashwell_tree_folder_get_type();
void stashwell_tree_folder_list_init(GListModelInterface* iface);

G_DEFINE_TYPE(StashwellTreeItem, stashwell_tree_item, G_TYPE_OBJECT)

void stashwell_tree_item_class_init(StashwellTreeItemClass*) {}
void stashwell_tree_item_init(StashwellTreeItem* self) { self->id = 0; }

G_DEFINE_TYPE_WITH_CODE(StashwellTreeFolder, stashwell_tree_folder, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, stashwell_tree_folder_list_init))

void stashwell_tree_folder_finalize(GObject* object) {
  auto* self = reinterpret_cast<StashwellTreeFolder*>(object);
  for (GObject* made : self->contents.objects)
    if (made != nullptr) g_object_unref(made);
  // Pairs with the placement new in the init function, and must come before the parent's finalize,
  // the last step here.
  self->contents.~Contents();
  G_OBJECT_CLASS(stashwell_tree_folder_parent_class)->finalize(object);
}

void stashwell_tree_folder_class_init(StashwellTreeFolderClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = stashwell_tree_folder_finalize;
}

void stashwell_tree_folder_init(StashwellTreeFolder* self) {
  new (&self->contents) StashwellTreeFolder::Contents();
}

GType ItemType(GListModel*) { return stashwell_tree_item_get_type(); }

guint ItemCount(GListModel* list) {
  return static_cast<guint>(reinterpret_cast<StashwellTreeFolder*>(list)->contents.items.size());
}

// The vector keeps one reference to the object it made and the caller gets another, as get_item
// requires. Asking twice for position 2 thus returns the same object. A position past the end
// gives null, which GListModel uses to mark the end.
gpointer ItemAt(GListModel* list, guint position) {
  auto& contents = reinterpret_cast<StashwellTreeFolder*>(list)->contents;
  if (position >= contents.items.size()) return nullptr;
  GObject*& made = contents.objects[position];
  if (made == nullptr) {
    auto* item =
        static_cast<StashwellTreeItem*>(g_object_new(stashwell_tree_item_get_type(), nullptr));
    item->id = contents.items[position];
    made = G_OBJECT(item);
  }
  return g_object_ref(made);
}

void stashwell_tree_folder_list_init(GListModelInterface* iface) {
  iface->get_item_type = ItemType;
  iface->get_n_items = ItemCount;
  iface->get_item = ItemAt;
}

}  // namespace

TreeItem TreeItemOfObject(gpointer object) {
  if (object == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(object, stashwell_tree_item_get_type()))
    return 0;
  return static_cast<StashwellTreeItem*>(object)->id;
}

TreeFolderModel::TreeFolderModel()
    : folder_(static_cast<StashwellTreeFolder*>(
          g_object_new(stashwell_tree_folder_get_type(), nullptr))) {}

// Drops just the wrapper's own reference: a list still held elsewhere lives on with its contents
// until its last reference goes.
TreeFolderModel::~TreeFolderModel() { g_object_unref(folder_); }

GListModel* TreeFolderModel::Model() const { return G_LIST_MODEL(folder_); }

guint TreeFolderModel::Size() const { return static_cast<guint>(folder_->contents.items.size()); }

// No bounds check, unlike Insert and Remove.
TreeItem TreeFolderModel::At(guint position) const { return folder_->contents.items[position]; }

// A linear scan, so the cost grows with the folder's size.
guint TreeFolderModel::Find(TreeItem item) const {
  const auto& items = folder_->contents.items;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i] == item) return static_cast<guint>(i);
  return GTK_INVALID_LIST_POSITION;
}

// A position past the end is clamped: with 3 items, 10 becomes 3 and the item goes last. Both
// vectors must be updated before the signal, because listeners may read the list while handling
// it.
void TreeFolderModel::Insert(guint position, TreeItem item) {
  auto& contents = folder_->contents;
  if (position > contents.items.size()) position = static_cast<guint>(contents.items.size());
  contents.items.insert(contents.items.begin() + position, item);
  contents.objects.insert(contents.objects.begin() + position, nullptr);
  g_list_model_items_changed(Model(), position, 0, 1);
}

// Adding 2 items to 3 announces position 3, 0 removed, 2 added. An empty vector announces nothing.
void TreeFolderModel::Append(const std::vector<TreeItem>& items) {
  if (items.empty()) return;
  auto& contents = folder_->contents;
  const guint position = static_cast<guint>(contents.items.size());
  contents.items.insert(contents.items.end(), items.begin(), items.end());
  contents.objects.resize(contents.items.size(), nullptr);
  g_list_model_items_changed(Model(), position, 0, static_cast<guint>(items.size()));
}

void TreeFolderModel::Remove(guint position) {
  auto& contents = folder_->contents;
  if (position >= contents.items.size()) return;
  // Null when the list never asked for this position; otherwise the vector's reference moves to
  // this local.
  GObject* made = contents.objects[position];
  contents.items.erase(contents.items.begin() + position);
  contents.objects.erase(contents.objects.begin() + position);
  g_list_model_items_changed(Model(), position, 1, 0);
  // Only now: the list may look at the removed object while it hears of the change.
  if (made != nullptr) g_object_unref(made);
}

}  // namespace stashwell
