// The tree's rows: the list item factory, the list view's clicks, drag and drop and the edit box
// of a renamed row, the tree's actions and the activation of a row.
#include "collection/StashwellNode.h"
#include "panel/TreeCtrlImpl.h"

namespace stashwell {

void CTreeCtrl::Impl::Setup(const Glib::RefPtr<Gtk::ListItem>& listItem) {
  // Nothing but the row's own widgets: clicks, drags and drops are the list view's (AddViewControllers).
  listItem->set_child(*Gtk::make_managed<TreeItemRow>());
}

void CTreeCtrl::Impl::Bind(const Glib::RefPtr<Gtk::ListItem>& listItem) {
  auto* row = dynamic_cast<TreeItemRow*>(listItem->get_child());
  auto treeRow = std::dynamic_pointer_cast<Gtk::TreeListRow>(listItem->get_item());
  if (row == nullptr || !treeRow) return;
  const TreeItemData* item = Find(ItemOfRow(treeRow->gobj()));
  if (item == nullptr) return;
  row->Show(treeRow, *item, item->id == self.GetSelectedItem());
  row->SetDropTarget(item->id == dropHighlight);
  rows[item->id] = row;
  Describe(*row, item->id);
  if (item->deferred) {
    // However the reader opens the folder (arrow, keys), its children are there when it opens.
    TreeItem id = item->id;
    row->WatchExpansion(treeRow->property_expanded().signal_changed().connect([this, id] {
      if (TreeItemData* folder = Find(id); folder != nullptr && folder->deferred) Build(id);
    }));
  }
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

TreeItemRow* CTreeCtrl::Impl::RowAt(double x, double y) const {
  GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(self.view_.gobj()), x, y, GTK_PICK_DEFAULT);
  return picked != nullptr ? TreeItemRow::Of(picked) : nullptr;
}

TreeItem CTreeCtrl::Impl::ItemAt(double x, double y) const {
  TreeItemRow* row = RowAt(x, y);
  return row != nullptr ? row->item() : 0;
}

void CTreeCtrl::Impl::AddViewControllers() {
  // The rows' clicks, ahead of the rows' own gesture (which selects on release): a left click
  // shows the entry's address in the panel's link box, and a second click on the selected entry
  // of the focused tree opens its label for editing.
  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_PRIMARY);
  click->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  click->signal_pressed().connect([this](int presses, double x, double y) {
    renameOnClick.disconnect();
    clickRename = 0;
    if (self.IsEditingLabel()) return;
    const TreeItem hit = ItemAt(x, y);
    if (CStashwellNode* node = self.binding_.NodeOf(hit); node != nullptr && self.owner_ != nullptr)
      self.owner_->SetLinkText(Attribute(node, ATTR_LINK));
    const bool focused = (self.view_.get_state_flags() & Gtk::StateFlags::FOCUS_WITHIN) ==
                         Gtk::StateFlags::FOCUS_WITHIN;
    if (presses == 1 && hit != 0 && focused && hit == self.GetSelectedItem()) clickRename = hit;
  });
  click->signal_released().connect([this](int presses, double x, double y) {
    const TreeItem item = clickRename;
    clickRename = 0;
    if (presses != 1 || item == 0 || ItemAt(x, y) != item) return;
    // Not at once: the click may be the first of a double click, which opens the entry instead.
    int wait = 400;
    if (auto settings = Gtk::Settings::get_default())
      wait = settings->property_gtk_double_click_time().get_value();
    renameOnClick = Glib::signal_timeout().connect(
        [this, item] {
          if (!self.IsEditingLabel() && self.GetSelectedItem() == item) self.EditLabel(item);
          return false;
        },
        wait);
  });
  self.view_.add_controller(click);

  // A right click opens the menu for the entry under the pointer (none on empty space: the menu
  // then acts on whatever is selected).
  auto rightClick = Gtk::GestureClick::create();
  rightClick->set_button(GDK_BUTTON_SECONDARY);
  auto* gesture = rightClick.get();
  rightClick->signal_pressed().connect([this, gesture](int, double x, double y) {
    if (self.IsEditingLabel()) return;
    gesture->set_state(Gtk::EventSequenceState::CLAIMED);
    self.ShowContextMenu(ItemAt(x, y), x, y);
  });
  self.view_.add_controller(rightClick);
  AddViewDragAndDrop();
}

void CTreeCtrl::Impl::AddViewDragAndDrop() {
  auto source = Gtk::DragSource::create();
  source->set_actions(Gdk::DragAction::MOVE);
  auto* drag = source.get();
  source->signal_prepare().connect(
      [this](double x, double y) -> Glib::RefPtr<Gdk::ContentProvider> {
        TreeItemRow* row = RowAt(x, y);
        std::string key;
        if (row == nullptr || self.IsEditingLabel() || !self.GetItemKey(row->item(), key) ||
            !self.BeginDrag(row->item()))
          return {};
        dragPicture = Gtk::WidgetPaintable::create(row->Content());
        Glib::Value<Glib::ustring> value;
        value.init(value.value_type());
        value.set(key);
        return Gdk::ContentProvider::create(value);
      },
      false);
  source->signal_drag_begin().connect([this, drag](const Glib::RefPtr<Gdk::Drag>&) {
    // The row's own picture of icon and label, 12 pixels right of and below the pointer.
    if (dragPicture) drag->set_icon(dragPicture, -12, -12);
  });
  source->signal_drag_end().connect([this](const Glib::RefPtr<Gdk::Drag>&, bool) {
    dragPicture.reset();
    self.EndDrag();
  });
  self.view_.add_controller(source);

  auto target = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::MOVE);
  auto hover = [this](double x, double y) {
    // Between rows and below the last one the folder under the drag stays what it was.
    if (TreeItemRow* row = RowAt(x, y); row != nullptr && row->item() != 0)
      HighlightDrop(self.DropTarget(row->item()));
    return dropHighlight != 0 ? Gdk::DragAction::MOVE : Gdk::DragAction(0);
  };
  target->signal_enter().connect(hover, false);
  target->signal_motion().connect(hover, false);
  target->signal_leave().connect([this] { HighlightDrop(0); });
  target->signal_drop().connect(
      [this](const Glib::ValueBase& value, double x, double y) {
        // Only a drag that started in this tree, carrying the key of the item it started on.
        std::string key;
        if (dragItem == 0 || !self.GetItemKey(dragItem, key) ||
            !G_VALUE_HOLDS_STRING(value.gobj()) ||
            key != (g_value_get_string(value.gobj()) ? g_value_get_string(value.gobj()) : ""))
          return false;
        TreeItem dragged = dragItem, hit = ItemAt(x, y);
        if (hit == 0 || self.DropTarget(hit) == 0) return false;
        // The tree's rows change with the move: not from inside the drop's own handler.
        Glib::signal_idle().connect_once(
            sigc::track_obj([this, dragged, hit] { MoveByDrop(dragged, hit); }, self));
        return true;
      },
      false);
  self.view_.add_controller(target);
}

void CTreeCtrl::Impl::StartEditing(TreeItemRow& row) {
  pendingEdit = 0;
  editItem = row.item();
  std::string text;
  self.GetItemText(editItem, text);
  if (row.Editor() != nullptr) {
    row.FocusEditor();
    return;
  }
  Gtk::Entry& editor = row.OpenEditor(text);
  const TreeItem item = editItem;
  // Enter ends the edit, and so does Escape: either way the text in the box becomes the name.
  editor.signal_activate().connect([this, item] {
    if (editItem == item) self.CommitLabelEdit();
  });
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this, item](guint keyval, guint, Gdk::ModifierType) {
        if (keyval != GDK_KEY_Escape || editItem != item) return false;
        self.CommitLabelEdit();
        return true;
      },
      false);
  editor.add_controller(keys);
  // The focus going elsewhere ends it too, once the focus has settled (not from inside the move).
  auto focus = Gtk::EventControllerFocus::create();
  focus->signal_leave().connect([this, item] {
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this, item] {
          TreeItemRow* current = RowWidget(item);
          Gtk::Entry* box = current != nullptr ? current->Editor() : nullptr;
          if (editItem != item || box == nullptr) return;
          auto* root = box->get_root();
          Gtk::Widget* focused = root != nullptr ? root->get_focus() : nullptr;
          if (focused == nullptr || (focused != box && !focused->is_ancestor(*box)))
            self.CommitLabelEdit();
        },
        self));
  });
  editor.add_controller(focus);
  row.FocusEditor();
}

void CTreeCtrl::Impl::AddActions() {
  actions = Gio::SimpleActionGroup::create();
  // Commands that open a label for editing run once the menu has closed and given the focus back,
  // so that the focus going back does not end the edit at once.
  actions->add_action("new-folder", [this] {
    Glib::signal_idle().connect_once(
        sigc::track_obj([this] { self.NewFolder(self.GetSelectedItem()); }, self));
  });
  actions->add_action("delete", [this] { self.RequestDelete(self.GetSelectedItem()); });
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
  if (self.OpenEntry() == 0 && treeRow->is_expandable()) {
    if (TreeItem item = ItemOfRow(treeRow->gobj())) Build(item);
    treeRow->set_expanded(!treeRow->get_expanded());
  }
}

}  // namespace stashwell
