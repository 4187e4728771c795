#include "panel/TreeCtrl.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <unordered_map>

#include "collection/CollectionStore.h"
#include "collection/StashwellNode.h"
#include "panel/TreeItemObject.h"
#include "panel/TreeItemRow.h"
#include "platform/keys/NodeKey.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf16.h"

namespace stashwell {
namespace {

constexpr const char* kSelectionKey = "Software\\TreeCtrl";
constexpr const char* kSelectionValue = "SelectItem";
// Stored when the key is first made: a GUID text in the dashed form, which no node KEY matches.
constexpr const char* kNoSelection = "5f1c2a9e-7b3d-4e0a-9c61-2d8e4b7a0f13";
constexpr const char* kNotAPage = "Please select a html in the tree";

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

guint IndexIn(const Glib::RefPtr<TreeItemObject::Store>& store, const TreeItemObject* item) {
  guint position = GTK_INVALID_LIST_POSITION;
  if (!g_list_store_find(store->gobj(), const_cast<GObject*>(item->gobj()), &position))
    return GTK_INVALID_LIST_POSITION;
  return position;
}

// A file the file manager is asked to show, and what to do when nothing could show it.
struct FileManagerRequest {
  std::string path;
  std::string folderUri;
  std::function<void(const std::string& path)> failed;
};

// Opens the file's folder with its default handler; on failure says so on stderr and to `failed`.
void OpenFolderInstead(const FileManagerRequest& request) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(request.folderUri.c_str(), nullptr, &error)) return;
  fprintf(stderr, "stashwell: no file manager could show %s: %s\n", request.path.c_str(),
          error != nullptr ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  if (request.failed) request.failed(request.path);
}

// Shows the file selected in the desktop's file manager, or opens its folder when none answers.
void ShowInFileManager(const std::string& path,
                       std::function<void(const std::string& path)> failed) {
  auto request = std::make_unique<FileManagerRequest>(FileManagerRequest{path, {}, std::move(failed)});
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* folderUri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  if (folderUri != nullptr) request->folderUri = folderUri;
  g_free(folderUri);
  if (uri == nullptr || request->folderUri.empty()) {
    g_free(uri);
    if (request->failed) request->failed(path);
    return;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    g_free(uri);
    OpenFolderInstead(*request);
    return;
  }
  const gchar* uris[] = {uri, nullptr};
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<FileManagerRequest> pending(static_cast<FileManagerRequest*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) {
          g_variant_unref(reply);
          return;
        }
        g_error_free(error);
        OpenFolderInstead(*pending);
      },
      request.release());
  g_object_unref(bus);
  g_free(uri);
}

// The name proposed for an exported page: its NAME cut to 259 UTF-16 units, with what a file name
// cannot hold replaced; "page" when nothing is left.
std::string ProposedExportName(const std::string& name) {
  std::string cut = Utf16ToUtf8(TruncateUtf16(Utf8ToUtf16(name), 259));
  for (char& c : cut)
    if (c == '/' || (c > 0 && c < 0x20)) c = '_';
  if (cut.empty() || cut == "." || cut == "..") return "page";
  return cut;
}

bool HasExtension(const std::string& path) {
  const std::string base = Glib::path_get_basename(path);
  const std::size_t dot = base.rfind('.');
  return dot != std::string::npos && dot > 0 && dot + 1 < base.size();
}

}  // namespace

struct CTreeCtrl::Impl {
  explicit Impl(CTreeCtrl& tree) : self(tree) {}

  CTreeCtrl& self;
  Glib::RefPtr<TreeItemObject::Store> top = TreeItemObject::Store::create();
  Glib::RefPtr<Gtk::TreeListModel> model;
  Glib::RefPtr<Gtk::SingleSelection> selection;
  Glib::RefPtr<Gtk::SignalListItemFactory> factory;
  Glib::RefPtr<Gio::SimpleActionGroup> actions;
  std::unordered_map<TreeItem, Glib::RefPtr<TreeItemObject>> items;
  std::unordered_map<TreeItem, TreeItemRow*> rows;  // rows bound to an item now
  Gtk::PopoverMenu menu;
  Glib::RefPtr<Gtk::FileChooserNative> exportDialog;
  std::unique_ptr<Gtk::MessageDialog> message;
  std::function<void(const std::string&)> fileManager;
  // Gone with the tree: a file manager's late answer asks it before telling the reader.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  TreeItem lastId = 0;
  TreeItem shownSelected = 0;
  TreeItem editItem = 0;     // the item whose label is open for editing
  TreeItem pendingEdit = 0;  // editing waits for the item's row to be bound
  TreeItem dragItem = 0;
  TreeItem dropHighlight = 0;
  int handlingNotice = 0;
  // Where the last next-sibling answer stood (compared, never dereferenced).
  struct SiblingHint {
    TreeItem item = 0;
    const TreeItemObject::Store* store = nullptr;
    guint position = 0;
  } siblingHint;

  TreeItemObject* Find(TreeItem item) const {
    auto found = items.find(item);
    return found == items.end() ? nullptr : found->second.get();
  }
  TreeItemRow* RowWidget(TreeItem item) const {
    auto found = rows.find(item);
    return found == rows.end() ? nullptr : found->second;
  }
  Glib::RefPtr<TreeItemObject::Store> StoreOf(const TreeItemObject& item) const {
    if (item.parent == 0) return top;
    TreeItemObject* parent = Find(item.parent);
    return parent != nullptr ? parent->children : nullptr;
  }

  // The item's row of the list model; its ancestors are expanded on the way when `expand` is set,
  // otherwise there is no row unless they are all expanded already.
  Glib::RefPtr<Gtk::TreeListRow> RowOf(TreeItem item, bool expand) const {
    std::vector<TreeItemObject*> chain;
    for (TreeItemObject* current = Find(item); current != nullptr; current = Find(current->parent))
      chain.insert(chain.begin(), current);
    if (chain.empty()) return {};
    Glib::RefPtr<Gtk::TreeListRow> row;
    for (TreeItemObject* link : chain) {
      guint position = IndexIn(StoreOf(*link), link);
      if (position == GTK_INVALID_LIST_POSITION) return {};
      if (!row) {
        row = model->get_child_row(position);
      } else {
        if (!row->get_expanded()) {
          if (!expand) return {};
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
    TreeItemObject* object = Find(item);
    if (object == nullptr) return;
    if (object->children) {
      for (guint i = 0; i < object->children->get_n_items(); ++i)
        ForgetSubtree(object->children->get_item(i)->id);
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
    if (TreeItemRow* row = RowWidget(item)) {
      row->Label().stop_editing(false);
      row->Label().set_can_target(false);
    }
  }

  void StartEditing(TreeItemRow& row) {
    pendingEdit = 0;
    editItem = row.item();
    row.Label().set_can_target(true);
    row.Label().start_editing();
  }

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
    TreeItemObject* object = Find(folder);
    TreeItemRow* row = RowWidget(folder);
    if (object != nullptr && row != nullptr && object->children)
      row->SetEmptyFolder(object->children->get_n_items() == 0);
  }

  void Setup(const Glib::RefPtr<Gtk::ListItem>& listItem);
  void Bind(const Glib::RefPtr<Gtk::ListItem>& listItem);
  void Unbind(const Glib::RefPtr<Gtk::ListItem>& listItem);
  void AddRowControllers(TreeItemRow& row);
  void AddDragAndDrop(TreeItemRow& row);
  void AddActions();
  void OnActivate(guint position);
  bool MoveByDrop(TreeItem drag, TreeItem hit);
  void RestoreSelection();
  void Inform(const std::string& text);
  bool CopySnapshot(const std::string& source, std::string destination);
};

// ---------------------------------------------------------------------------------------------
// Construction and rows

CTreeCtrl::CTreeCtrl() : impl_(std::make_unique<Impl>(*this)), binding_(*this) {
  impl_->model = Gtk::TreeListModel::create(
      impl_->top,
      [](const Glib::RefPtr<Glib::ObjectBase>& base) -> Glib::RefPtr<Gio::ListModel> {
        auto item = std::dynamic_pointer_cast<TreeItemObject>(base);
        if (!item || !item->children) return {};
        return item->children;
      },
      false, false);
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
  set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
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

  // F2 opens the selected label for editing.
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType) {
        if (keyval != GDK_KEY_F2 || IsEditingLabel()) return false;
        return EditLabel(GetSelectedItem());
      },
      false);
  view_.add_controller(keys);

  // A right click on empty space: the menu acts on whatever is selected.
  auto rightClick = Gtk::GestureClick::create();
  rightClick->set_button(GDK_BUTTON_SECONDARY);
  rightClick->signal_pressed().connect(
      [this](int, double x, double y) { ShowContextMenu(0, x, y); });
  view_.add_controller(rightClick);
}

CTreeCtrl::~CTreeCtrl() {
  // Unbind every row while the state the rows refer to is still whole.
  impl_->editItem = impl_->pendingEdit = 0;
  // An export still asking must not answer into a tree that is gone.
  if (auto chooser = std::move(impl_->exportDialog)) chooser->hide();
  impl_->message.reset();
  view_.set_model({});
  impl_->menu.unparent();
  if (registered_) UnregisterPanelWindow(window_);
  if (window_ != 0) DestroyPanelWindow(window_);
  binding_.Clear();
}

void CTreeCtrl::Impl::Setup(const Glib::RefPtr<Gtk::ListItem>& listItem) {
  auto* row = Gtk::make_managed<TreeItemRow>();
  listItem->set_child(*row);
  AddRowControllers(*row);
  AddDragAndDrop(*row);
}

void CTreeCtrl::Impl::Bind(const Glib::RefPtr<Gtk::ListItem>& listItem) {
  auto* row = dynamic_cast<TreeItemRow*>(listItem->get_child());
  auto treeRow = std::dynamic_pointer_cast<Gtk::TreeListRow>(listItem->get_item());
  if (row == nullptr || !treeRow) return;
  auto item = std::dynamic_pointer_cast<TreeItemObject>(treeRow->get_item());
  if (!item) return;
  row->Show(treeRow, *item, item->id == self.GetSelectedItem());
  row->SetDropTarget(item->id == dropHighlight);
  rows[item->id] = row;
  if (pendingEdit == item->id) {
    // Not from inside the list view's own update: start once the row is in place.
    TreeItem id = item->id;
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this, id] {
          TreeItemRow* bound = RowWidget(id);
          if (bound != nullptr && pendingEdit == id) StartEditing(*bound);
        },
        self));
  }
}

void CTreeCtrl::Impl::Unbind(const Glib::RefPtr<Gtk::ListItem>& listItem) {
  auto* row = dynamic_cast<TreeItemRow*>(listItem->get_child());
  if (row == nullptr) return;
  TreeItem item = row->item();
  if (item != 0 && item == editItem) {
    // The row goes out of view (or away) while its label is edited.
    if (handlingNotice > 0 || Find(item) == nullptr)
      CancelEdit();
    else
      self.CommitLabelEdit();
  }
  auto found = rows.find(item);
  if (found != rows.end() && found->second == row) rows.erase(found);
  row->Clear();
}

void CTreeCtrl::Impl::AddRowControllers(TreeItemRow& row) {
  TreeItemRow* widget = &row;
  // A left click shows the entry's address in the panel's link box; the row still selects it.
  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_PRIMARY);
  click->signal_pressed().connect([this, widget](int, double, double) {
    CStashwellNode* node = self.binding_.NodeOf(widget->item());
    if (node != nullptr && self.owner_ != nullptr)
      self.owner_->SetLinkText(Attribute(node, ATTR_LINK));
  });
  row.add_controller(click);

  auto rightClick = Gtk::GestureClick::create();
  rightClick->set_button(GDK_BUTTON_SECONDARY);
  auto* gesture = rightClick.get();
  rightClick->signal_pressed().connect([this, widget, gesture](int, double x, double y) {
    gesture->set_state(Gtk::EventSequenceState::CLAIMED);
    double vx = x, vy = y;
    widget->translate_coordinates(self.view_, x, y, vx, vy);
    self.ShowContextMenu(widget->item(), vx, vy);
  });
  row.add_controller(rightClick);

  Gtk::EditableLabel& label = row.Label();
  // The label's own end of editing (Enter, focus leaving) announces the text in the box.
  label.property_editing().signal_changed().connect([this, widget] {
    TreeItem item = widget->item();
    if (widget->Label().get_editing()) {
      // However the edit started, its end is announced.
      if (item != 0 && editItem != item) {
        if (editItem != 0) self.CommitLabelEdit();
        editItem = item;
        pendingEdit = 0;
      }
    } else if (editItem != 0 && editItem == item) {
      self.CommitLabelEdit();
    }
  });
  // Escape ends editing too, and the text in the box still becomes the name.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this, widget](guint keyval, guint, Gdk::ModifierType) {
        if (keyval != GDK_KEY_Escape || editItem == 0 || editItem != widget->item()) return false;
        self.CommitLabelEdit();
        return true;
      },
      false);
  label.add_controller(keys);
}

void CTreeCtrl::Impl::AddDragAndDrop(TreeItemRow& row) {
  TreeItemRow* widget = &row;
  auto source = Gtk::DragSource::create();
  source->set_actions(Gdk::DragAction::MOVE);
  auto* drag = source.get();
  source->signal_prepare().connect(
      [this, widget](double, double) -> Glib::RefPtr<Gdk::ContentProvider> {
        std::string key;
        if (self.IsEditingLabel() || !self.GetItemKey(widget->item(), key) ||
            !self.BeginDrag(widget->item()))
          return {};
        Glib::Value<Glib::ustring> value;
        value.init(value.value_type());
        value.set(key);
        return Gdk::ContentProvider::create(value);
      },
      false);
  source->signal_drag_begin().connect([widget, drag](const Glib::RefPtr<Gdk::Drag>&) {
    // The row's own picture of icon and label, 12 pixels right of and below the pointer.
    drag->set_icon(Gtk::WidgetPaintable::create(widget->Content()), -12, -12);
  });
  source->signal_drag_end().connect(
      [this](const Glib::RefPtr<Gdk::Drag>&, bool) { self.EndDrag(); });
  row.add_controller(source);

  auto target = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::MOVE);
  auto hover = [this, widget](double, double) {
    TreeItem folder = self.DropTarget(widget->item());
    HighlightDrop(folder);
    return folder != 0 ? Gdk::DragAction::MOVE : Gdk::DragAction(0);
  };
  target->signal_enter().connect(hover, false);
  target->signal_motion().connect(hover, false);
  target->signal_leave().connect([this] { HighlightDrop(0); });
  target->signal_drop().connect(
      [this, widget](const Glib::ValueBase& value, double, double) {
        // Only a drag that started in this tree, carrying the key of the item it started on.
        std::string key;
        if (dragItem == 0 || !self.GetItemKey(dragItem, key) ||
            !G_VALUE_HOLDS_STRING(value.gobj()) ||
            key != (g_value_get_string(value.gobj()) ? g_value_get_string(value.gobj()) : ""))
          return false;
        TreeItem dragged = dragItem, hit = widget->item();
        if (self.DropTarget(hit) == 0) return false;
        // The tree's rows change with the move: not from inside this row's own handler.
        Glib::signal_idle().connect_once(
            sigc::track_obj([this, dragged, hit] { MoveByDrop(dragged, hit); }, self));
        return true;
      },
      false);
  row.add_controller(target);
}

void CTreeCtrl::Impl::AddActions() {
  actions = Gio::SimpleActionGroup::create();
  // Commands that open a label for editing run once the menu has closed and given the focus back,
  // so that the focus going back does not end the edit at once.
  actions->add_action("new-folder", [this] {
    Glib::signal_idle().connect_once(
        sigc::track_obj([this] { self.NewFolder(self.GetSelectedItem()); }, self));
  });
  actions->add_action("delete", [this] { self.DeleteEntry(self.GetSelectedItem()); });
  actions->add_action("rename", [this] {
    Glib::signal_idle().connect_once(
        sigc::track_obj([this] { self.EditLabel(self.GetSelectedItem()); }, self));
  });
  actions->add_action("close-toolbar", [this] {
    if (self.owner_ != nullptr) self.owner_->CloseBand();
  });
  self.view_.insert_action_group("tree", actions);
}

void CTreeCtrl::Impl::OnActivate(guint position) {
  auto treeRow = std::dynamic_pointer_cast<Gtk::TreeListRow>(model->get_object(position));
  if (!treeRow) return;
  selection->set_selected(position);
  // A folder opens or closes, as a double click on it always did.
  if (self.OpenEntry() == 0 && treeRow->is_expandable())
    treeRow->set_expanded(!treeRow->get_expanded());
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
  return 1;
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
  if (item == 0 && impl_->top->get_n_items() > 0) item = impl_->top->get_item(0)->id;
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
  SetPanelNotice(window_, "", key, "", "", "");
  BroadcastPanelNotice(NOTICE_DELETED, 0, 0);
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
  if (TreeItemRow* row = impl_->RowWidget(item)) {
    text = row->Label().get_text();
    if (row->Label().get_editing()) row->Label().stop_editing(true);
    row->Label().set_can_target(false);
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

// ---------------------------------------------------------------------------------------------
// The snapshot buttons

std::string CTreeCtrl::SelectedSnapshotPath() const {
  CStashwellNode* node = SelectedNode();
  if (node == nullptr || node->GetKind() != NODE_HTML) return {};
  return SnapshotPath(CollectionFolder(), Attribute(node, ATTR_KEY)).value_or("");
}

void CTreeCtrl::ShowSnapshot() {
  const std::string path = SelectedSnapshotPath();
  if (!path.empty() && owner_ != nullptr) owner_->NavigateBrowser(path);
}

void CTreeCtrl::GotoHtmlFile() {
  if (SelectedNode() == nullptr) return;
  const std::string path = SelectedSnapshotPath();
  if (path.empty()) return impl_->Inform(kNotAPage);
  if (impl_->fileManager) impl_->fileManager(path);
}

void CTreeCtrl::SetFileManagerRunner(std::function<void(const std::string& path)> runner) {
  impl_->fileManager = std::move(runner);
}

void CTreeCtrl::ExportHtml() {
  if (SelectedNode() == nullptr) return;
  const std::string source = SelectedSnapshotPath();
  if (source.empty()) return impl_->Inform(kNotAPage);
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  auto dialog = Gtk::FileChooserNative::create("Export Html", Gtk::FileChooser::Action::SAVE,
                                               "_Save", "_Cancel");
  if (window != nullptr) dialog->set_transient_for(*window);
  dialog->set_modal(true);
  auto html = Gtk::FileFilter::create();
  html->set_name("Html (*.html)");
  html->add_pattern("*.html");
  auto all = Gtk::FileFilter::create();
  all->set_name("All Files (*.*)");
  all->add_pattern("*");
  dialog->add_filter(html);
  dialog->add_filter(all);
  dialog->set_filter(html);
  dialog->set_current_name(ProposedExportName(Attribute(SelectedNode(), ATTR_NAME)));
  // The page chosen now is the one exported, whatever is selected when the reader confirms.
  dialog->signal_response().connect([this, source](int response) {
    auto chooser = std::move(impl_->exportDialog);
    if (response != Gtk::ResponseType::ACCEPT || !chooser) return;
    auto file = chooser->get_file();
    if (file && !file->get_path().empty()) impl_->CopySnapshot(source, file->get_path());
  });
  impl_->exportDialog = dialog;
  dialog->show();
}

bool CTreeCtrl::ExportSnapshotTo(const std::string& destination) {
  if (SelectedNode() == nullptr) return false;
  const std::string source = SelectedSnapshotPath();
  if (source.empty()) {
    impl_->Inform(kNotAPage);
    return false;
  }
  return impl_->CopySnapshot(source, destination);
}

bool CTreeCtrl::Impl::CopySnapshot(const std::string& source, std::string destination) {
  // A name typed without an extension still opens as a page. The reader confirmed replacing only
  // the name typed: a file under the longer name is never replaced unasked.
  auto flags = Gio::File::CopyFlags::OVERWRITE;
  if (!HasExtension(destination)) {
    destination += ".html";
    flags = Gio::File::CopyFlags::NONE;
  }
  try {
    Gio::File::create_for_path(source)->copy(Gio::File::create_for_path(destination), flags);
    return true;
  } catch (const Glib::Error& error) {
    Inform("The snapshot could not be copied to " + destination + ": " + error.what());
    return false;
  }
}

void CTreeCtrl::Impl::Inform(const std::string& text) {
  auto* window = dynamic_cast<Gtk::Window*>(self.get_root());
  if (window != nullptr)
    message = std::make_unique<Gtk::MessageDialog>(*window, text, false, Gtk::MessageType::INFO,
                                                   Gtk::ButtonsType::OK, true);
  else
    message = std::make_unique<Gtk::MessageDialog>(text, false, Gtk::MessageType::INFO,
                                                   Gtk::ButtonsType::OK, true);
  message->set_title("Inform");
  message->signal_response().connect([this](int) { message->hide(); });
  message->show();
}

Gtk::MessageDialog* CTreeCtrl::Message() const { return impl_->message.get(); }

Gtk::FileChooserNative* CTreeCtrl::ExportChooser() const { return impl_->exportDialog.get(); }

// ---------------------------------------------------------------------------------------------
// Panel notices

int32_t CTreeCtrl::OnPanelMessage(uint32_t message, int32_t wParam, int32_t lParam,
                                  const PanelNotice& notice) {
  ++impl_->handlingNotice;
  switch (message) {
    case WM_PANEL_SAVE:
      // A store released at exit has saved already; reading it again here would only write it back.
      if (IsCollectionStoreLoaded()) GetCollectionStore().Save();
      break;
    case WM_PANEL_NODE_ADDED:
      if (TreeItem parent = FindItemByKey(notice.parentKey)) {
        if (wParam == NODE_FOLDER)
          binding_.AddItem(parent, notice.nodeKey, notice.name, notice.value, NODE_FOLDER);
        else
          binding_.AddItemWithLink(parent, notice.nodeKey, notice.name, notice.value, notice.link,
                                   wParam);
        Expand(parent);
      }
      break;
    case WM_PANEL_NODE_DELETED:
      if (TreeItem item = FindItemByKey(notice.nodeKey)) {
        impl_->Collapse(item);
        binding_.DeleteItem(item);
      }
      break;
    case WM_PANEL_LABEL_CHANGED:
      if (TreeItem item = FindItemByKey(notice.nodeKey)) {
        binding_.SetItemAttribute(item, notice.name, ATTR_NAME);
        binding_.SetItemAttribute(item, lParam == NODE_FOLDER ? "\\" + notice.name : notice.name,
                                  ATTR_VALUE);
      }
      break;
    case WM_PANEL_NODE_MOVED: {
      TreeItem target = FindItemByKey(notice.parentKey);
      TreeItem moved = FindItemByKey(notice.nodeKey);
      if (target != 0 && moved != 0) {
        impl_->Collapse(moved);
        binding_.MoveItem(target, moved);
      }
      break;
    }
    default:
      break;
  }
  --impl_->handlingNotice;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The tree interface of the binding, on the list model

TreeItem CTreeCtrl::InsertItem(TreeItem parent, TreeItem after, const std::string& text, int image,
                               int selectedImage) {
  Glib::RefPtr<TreeItemObject::Store> store;
  if (parent == kTreeRoot) {
    store = impl_->top;
  } else if (TreeItemObject* object = impl_->Find(parent)) {
    store = object->children;
  }
  if (!store) return 0;
  guint position = store->get_n_items();
  if (after == kTreeFirst) {
    position = 0;
  } else if (after != kTreeLast) {
    TreeItemObject* previous = impl_->Find(after);
    position = previous != nullptr ? IndexIn(store, previous) : GTK_INVALID_LIST_POSITION;
    if (position == GTK_INVALID_LIST_POSITION) return 0;
    ++position;
  }
  TreeItem id = ++impl_->lastId;
  auto object =
      TreeItemObject::create(id, parent == kTreeRoot ? 0 : parent, text, image, selectedImage);
  impl_->items[id] = object;
  if (object->children) {
    object->children->signal_items_changed().connect(
        sigc::track_obj([this, id](guint, guint, guint) { impl_->ShowEmptiness(id); }, *this));
  }
  store->insert(position, object);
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
  if (TreeItemRow* row = impl_->RowWidget(item)) row->SetText(text);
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

TreeItem CTreeCtrl::GetParentItem(TreeItem item) const {
  TreeItemObject* object = impl_->Find(item);
  return object != nullptr ? object->parent : 0;
}

bool CTreeCtrl::IsExpanded(TreeItem item) const {
  auto row = impl_->RowOf(item, false);
  return row && row->get_expanded();
}

Gtk::EditableLabel* CTreeCtrl::LabelOf(TreeItem item) const {
  TreeItemRow* row = impl_->RowWidget(item);
  return row != nullptr ? &row->Label() : nullptr;
}

}  // namespace stashwell
