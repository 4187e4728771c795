// The tree control itself: construction, initialisation and the remembered selection, lookup,
// the reader's commands, label editing, the context menu and drag and drop.
#include "panel/TreeCtrl.h"

#include <glib/gstdio.h>

#include <map>

#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "collection/StashwellNode.h"
#include "panel/TreeCtrlImpl.h"
#include "platform/desktop/FileManager.h"
#include "platform/keys/NodeKey.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf16.h"

namespace stashwell {
namespace {

constexpr const char* kSelectionKey = "Software\\TreeCtrl";
constexpr const char* kSelectionValue = "SelectItem";
// Stored when the key is first made: a GUID text in the dashed form, which no node KEY matches.
constexpr const char* kNoSelection = "5f1c2a9e-7b3d-4e0a-9c61-2d8e4b7a0f13";

}  // namespace

std::string Attribute(CStashwellNode* node, int index) {
  std::string out;
  if (node == nullptr) return out;
  switch (index) {
    case ATTR_KEY:
      node->GetKey(out);
      break;
    case ATTR_NAME:
      node->GetName(out);
      break;
    case ATTR_LINK:
      node->GetLink(out);
      break;
    default:
      node->GetValue(out);
  }
  return out;
}

std::string CollectionFolder() {
  std::string directory;
  GetCollectionStore().GetModuleDirectory(directory);
  return directory;
}

TreeItem ItemOfRow(GtkTreeListRow* row) {
  if (row == nullptr) return 0;
  gpointer object = gtk_tree_list_row_get_item(row);
  const TreeItem item = TreeItemOfObject(object);
  if (object != nullptr) g_object_unref(object);
  return item;
}

GListModel* CTreeCtrl::Impl::ChildrenOf(gpointer object, gpointer impl) {
  const TreeItemData* item = static_cast<Impl*>(impl)->Find(TreeItemOfObject(object));
  if (item == nullptr || !item->children) return nullptr;
  return G_LIST_MODEL(g_object_ref(item->children->Model()));
}

// ---------------------------------------------------------------------------------------------
// Construction

CTreeCtrl::CTreeCtrl() : impl_(std::make_unique<Impl>(*this)), binding_(*this) {
  // The toolkit's own constructor: the rows' question goes to the items without a C++ wrapper for
  // each item object.
  impl_->model =
      Glib::wrap(gtk_tree_list_model_new(G_LIST_MODEL(g_object_ref(impl_->top.Model())), false,
                                         false, &Impl::ChildrenOf, impl_.get(), nullptr));
  impl_->selection = Gtk::SingleSelection::create(impl_->model);
  impl_->selection->set_autoselect(false);
  impl_->selection->set_can_unselect(true);
  impl_->selection->signal_selection_changed().connect(
      [this](guint, guint) { impl_->OnSelectionChanged(); });

  impl_->factory = Gtk::SignalListItemFactory::create();
  impl_->factory->signal_setup().connect([this](const auto& li) { impl_->Setup(li); });
  impl_->factory->signal_bind().connect([this](const auto& li) { impl_->Bind(li); });
  impl_->factory->signal_unbind().connect([this](const auto& li) { impl_->Unbind(li); });

  view_.add_css_class("stashwell-tree");
  view_.set_model(impl_->selection);
  view_.set_factory(impl_->factory);
  view_.signal_activate().connect([this](guint position) { impl_->OnActivate(position); });
  set_child(view_);
  // Rows are as wide as the tree: long names are ellipsized, never scrolled to.
  set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  set_hexpand(true);
  set_vexpand(true);

  impl_->fileManager = [this, alive = std::weak_ptr<bool>(impl_->alive)](const std::string& path) {
    ShowInFileManager(path, [this, alive](const std::string& shown) {
      if (alive.lock()) impl_->Inform("No file manager could show " + shown);
    });
  };
  impl_->AddActions();
  impl_->menu.set_parent(view_);
  impl_->menu.set_has_arrow(false);
  // A dismissed menu gives the keyboard back to the tree, where the reader was.
  impl_->menu.signal_closed().connect([this] {
    if (!IsEditingLabel()) view_.grab_focus();
  });

  // The context menu's commands by keyboard: F2 opens the selected label for editing, Delete
  // deletes the selected entry (asking first for a folder with entries), and the menu key or
  // Shift+F10 opens the menu at the selected row.
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) {
        if (IsEditingLabel()) return false;
        const auto mods = state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                                   Gdk::ModifierType::SHIFT_MASK);
        const TreeItem selected = GetSelectedItem();
        if (keyval == GDK_KEY_F2 && mods == Gdk::ModifierType{}) return EditLabel(selected);
        if ((keyval == GDK_KEY_Delete || keyval == GDK_KEY_KP_Delete) &&
            mods == Gdk::ModifierType{}) {
          if (selected == 0 || GetParentItem(selected) == 0) return false;
          RequestDelete(selected);
          return true;
        }
        if ((keyval == GDK_KEY_Menu && mods == Gdk::ModifierType{}) ||
            (keyval == GDK_KEY_F10 && mods == Gdk::ModifierType::SHIFT_MASK)) {
          double x = 0, y = 0;
          if (Gtk::Label* label = selected != 0 ? LabelOf(selected) : nullptr) {
            const graphene_point_t corner = GRAPHENE_POINT_INIT(0, 0);
            graphene_point_t at;
            if (gtk_widget_compute_point(GTK_WIDGET(label->gobj()), GTK_WIDGET(view_.gobj()),
                                         &corner, &at)) {
              x = at.x + 12;
              y = at.y + label->get_height();
            }
          }
          ShowContextMenu(selected, x, y);
          return true;
        }
        return false;
      },
      false);
  view_.add_controller(keys);

  impl_->AddViewControllers();
}

CTreeCtrl::~CTreeCtrl() {
  // Unbind every row while the state the rows refer to is still whole.
  impl_->editItem = impl_->pendingEdit = 0;
  impl_->renameOnClick.disconnect();
  // An export still asking must not answer into a tree that is gone.
  if (auto chooser = std::move(impl_->exportDialog)) chooser->hide();
  impl_->message.reset();
  impl_->replaceQuestion.reset();
  impl_->deleteQuestion.reset();
  if (reloadObserver_ != 0) RemoveStoreReloadObserver(reloadObserver_);
  view_.set_model({});
  impl_->menu.unparent();
  if (registered_) UnregisterPanelWindow(window_);
  if (window_ != 0) DestroyPanelWindow(window_);
  binding_.Clear();
}

// ---------------------------------------------------------------------------------------------
// Initialisation and the remembered selection

int CTreeCtrl::InitTree() {
  if (window_ != 0) return 0;
  InstallTreeStyle();
  window_ = CreatePanelWindow(this);
  // The oldest open panel saves first, so that the fill below reads the newest file.
  registered_ = RegisterPanelWindow(window_) == 1;
  binding_.Fill();
  impl_->RestoreSelection();
  // The items point into the process store: when it is read anew (the file was replaced, or this
  // process fell too far behind), the tree is built again from the new one.
  reloadObserver_ = AddStoreReloadObserver([this] { Refill(); });
  return 1;
}

void CTreeCtrl::Refill() {
  const std::string selected = SelectedItemKey();
  while (TreeItem top = GetChildItem(kTreeRoot)) {
    if (!DeleteItem(top)) break;
  }
  binding_.Fill();
  if (TreeItem item = selected.empty() ? 0 : FindItemByKey(selected)) SelectTreeItem(item);
}

void CTreeCtrl::Impl::RestoreSelection() {
  using namespace registry;
  if (!KeyExists(Root::CurrentUser, kSelectionKey)) {
    SetValue(Root::CurrentUser, kSelectionKey, kSelectionValue,
             RegistryValue::String(kNoSelection));
    return;
  }
  auto value = GetValue(Root::CurrentUser, kSelectionKey, kSelectionValue);
  // The value was read into 40 UTF-16 units: anything longer is no key of ours.
  if (!value || value->type != ValueType::String || Utf16Length(value->data) >= 40) return;
  TreeItem item = self.FindItemByKey(value->data);
  if (item == 0) return;
  self.SelectTreeItem(item);  // expands every ancestor
  self.Expand(item);
  if (self.owner_ != nullptr)
    self.owner_->SetLinkText(Attribute(self.binding_.NodeOf(item), ATTR_LINK));
}

void CTreeCtrl::SaveSelection() const {
  using namespace registry;
  if (!KeyExists(Root::CurrentUser, kSelectionKey)) return;
  TreeItem item = GetSelectedItem();
  if (item == 0) return;
  std::string key;
  GetItemKey(item, key);
  SetValue(Root::CurrentUser, kSelectionKey, kSelectionValue, RegistryValue::String(key));
}

// ---------------------------------------------------------------------------------------------
// Lookup and selection

TreeItem CTreeCtrl::FindItemByKey(const std::string& key) const {
  return binding_.FindItemByKey(key);
}

int CTreeCtrl::GetItemKey(TreeItem item, std::string& key) const {
  CStashwellNode* node = binding_.NodeOf(item);
  if (node == nullptr) return 0;
  key = Attribute(node, ATTR_KEY);
  return 1;
}

void CTreeCtrl::SelectTreeItem(TreeItem item) { SelectItem(item); }

CStashwellNode* CTreeCtrl::SelectedNode() const { return binding_.NodeOf(GetSelectedItem()); }

std::string CTreeCtrl::SelectedItemKey() const { return Attribute(SelectedNode(), ATTR_KEY); }

int CTreeCtrl::SelectedItemKind() const {
  CStashwellNode* node = SelectedNode();
  return node != nullptr ? node->GetKind() : 0;
}

std::string CTreeCtrl::TargetFolderKey() const {
  TreeItem item = GetSelectedItem();
  if (item != 0 && !binding_.IsFolderItem(item)) item = GetParentItem(item);
  if (item == 0 || !binding_.IsFolderItem(item)) {
    CStashwellNode* root = GetCollectionStore().GetRootNode();
    return Attribute(root, ATTR_KEY);
  }
  return Attribute(binding_.NodeOf(item), ATTR_KEY);
}

bool CTreeCtrl::SelectItemByKey(const std::string& key) {
  TreeItem item = FindItemByKey(key);
  return item != 0 && SelectItem(item);
}

// ---------------------------------------------------------------------------------------------
// The user's commands

std::string CTreeCtrl::NewFolder(TreeItem item) {
  if (!binding_.IsFolderItem(item)) item = GetParentItem(item);
  // Nothing selected at all: the folder goes under the top item.
  if (item == 0 && impl_->top.Size() > 0) item = impl_->top.At(0);
  std::string parentKey;
  if (!binding_.IsFolderItem(item) || !GetItemKey(item, parentKey)) return {};
  const std::string key = NewNodeKey();
  SetPanelNotice(window_, parentKey, key, "New Folder", "\\New Folder", "");
  BroadcastPanelNotice(NOTICE_ADDED, NODE_FOLDER, 0);
  if (TreeItem added = FindItemByKey(key)) {
    SelectTreeItem(added);
    EditLabel(added);
  }
  return key;
}

void CTreeCtrl::DeleteEntry(TreeItem item) {
  std::string key;
  if (!GetItemKey(item, key) || GetParentItem(item) == 0) return;
  // Only a saved page has a snapshot, and only a plain key names a file.
  CStashwellNode* node = binding_.NodeOf(item);
  if (node->GetKind() == NODE_HTML) {
    if (auto path = SnapshotPath(CollectionFolder(), key)) g_remove(path->c_str());
  }
  // The reader keeps a place in the tree: the next entry (else the one before, else the folder)
  // is selected when the selection goes with the deleted entry.
  const TreeItem neighbour =
      impl_->Contains(item, GetSelectedItem()) ? impl_->NeighbourAfterDelete(item) : 0;
  SetPanelNotice(window_, "", key, "", "", "");
  BroadcastPanelNotice(NOTICE_DELETED, 0, 0);
  if (neighbour != 0 && GetSelectedItem() == 0) SelectTreeItem(neighbour);
}

int CTreeCtrl::OpenEntry() {
  CStashwellNode* node = SelectedNode();
  if (node == nullptr) return 0;
  std::string url;
  switch (node->GetKind()) {
    case NODE_HTML: {
      auto path = SnapshotPath(CollectionFolder(), Attribute(node, ATTR_KEY));
      if (!path) return 0;
      url = *path;
      break;
    }
    case NODE_LINK:
      url = Attribute(node, ATTR_LINK);
      break;
    default:
      return 0;
  }
  if (owner_ != nullptr) owner_->NavigateBrowser(url);
  return 1;
}

bool CTreeCtrl::EditLabel(TreeItem item) {
  if (impl_->Find(item) == nullptr) return false;
  if (impl_->editItem != 0 && impl_->editItem != item) CommitLabelEdit();
  SelectItem(item);
  if (TreeItemRow* row = impl_->RowWidget(item)) {
    impl_->StartEditing(*row);
  } else {
    // The row is made at the list view's next layout; editing starts when it is bound.
    impl_->editItem = impl_->pendingEdit = item;
  }
  return true;
}

bool CTreeCtrl::IsEditingLabel() const { return impl_->editItem != 0; }

int CTreeCtrl::CommitLabelEdit() {
  if (impl_->editItem == 0) return 0;
  // Never announce from inside a notice handler: the notice lock is not recursive.
  if (impl_->handlingNotice > 0) {
    impl_->CancelEdit();
    return 0;
  }
  TreeItem item = impl_->editItem;
  impl_->editItem = impl_->pendingEdit = 0;
  std::string text;
  if (TreeItemRow* row = impl_->RowWidget(item); row != nullptr && row->Editor() != nullptr) {
    text = row->Editor()->get_text();
    row->CloseEditor();
  } else {
    GetItemText(item, text);
  }
  std::string key;
  GetItemKey(item, key);
  CStashwellNode* node = binding_.NodeOf(item);
  const int kind = node != nullptr ? node->GetKind() : NODE_FOLDER;
  SetPanelNotice(window_, "", key, text, "", "");
  BroadcastPanelNotice(NOTICE_LABEL_CHANGED, 1, kind);
  view_.grab_focus();
  return 1;
}

std::vector<std::string> CTreeCtrl::ContextMenuLabels(TreeItem hit) const {
  std::vector<std::string> labels{"New Folder"};
  if (hit != 0 && GetParentItem(hit) != 0) labels.push_back("Delete");
  labels.push_back("Rename");
  labels.push_back("Close Toolbar");
  return labels;
}

void CTreeCtrl::ShowContextMenu(TreeItem hit, double x, double y) {
  if (IsEditingLabel()) return;
  if (hit != 0) {
    SelectTreeItem(hit);
    view_.grab_focus();
  }
  static const std::map<std::string, std::string> kActions{{"New Folder", "tree.new-folder"},
                                                           {"Delete", "tree.delete"},
                                                           {"Rename", "tree.rename"},
                                                           {"Close Toolbar", "tree.close-toolbar"}};
  auto menu = Gio::Menu::create();
  for (const std::string& label : ContextMenuLabels(hit)) menu->append(label, kActions.at(label));
  impl_->menu.set_menu_model(menu);
  impl_->menu.set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
  impl_->menu.popup();
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

bool CTreeCtrl::BeginDrag(TreeItem item) {
  if (binding_.NodeOf(item) == nullptr || GetParentItem(item) == 0) return false;
  impl_->dragItem = item;
  // Asked on every motion over a folder: the subtree is measured once, here.
  binding_.SubtreeHeight(item);
  return true;
}

TreeItem CTreeCtrl::DropTarget(TreeItem hit) const {
  TreeItem drag = impl_->dragItem;
  if (drag == 0 || impl_->Find(hit) == nullptr) return 0;
  TreeItem folder = binding_.IsFolderItem(hit) ? hit : GetParentItem(hit);
  if (folder == 0 || !binding_.IsFolderItem(folder) || folder == GetParentItem(drag)) return 0;
  // Never into the dragged folder itself or anything below it, nor deeper than a file may nest.
  return binding_.CanMove(folder, drag) ? folder : 0;
}

bool CTreeCtrl::Drop(TreeItem hit) {
  bool moved = impl_->MoveByDrop(impl_->dragItem, hit);
  EndDrag();
  return moved;
}

bool CTreeCtrl::Impl::MoveByDrop(TreeItem drag, TreeItem hit) {
  TreeItem saved = dragItem;
  dragItem = drag;
  TreeItem folder = self.DropTarget(hit);
  dragItem = saved;
  std::string folderKey, key;
  if (folder == 0 || !self.GetItemKey(folder, folderKey) || !self.GetItemKey(drag, key))
    return false;
  if (self.GetParentItem(folder) != 0) self.Expand(folder);
  SetPanelNotice(self.window_, folderKey, key, "", "", "");
  BroadcastPanelNotice(NOTICE_MOVED, 0, 0);
  if (TreeItem moved = self.FindItemByKey(key)) self.SelectTreeItem(moved);
  return true;
}

void CTreeCtrl::EndDrag() {
  impl_->dragItem = 0;
  impl_->HighlightDrop(0);
}
}  // namespace stashwell
