// The tree's rows: the list item factory, the gestures and drag and drop of each row, the tree's
// actions and the activation of a row.
#include "collection/StashwellNode.h"
#include "panel/TreeCtrlImpl.h"

namespace stashwell {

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
  Describe(*row, item->id);
  if (item->deferred) {
    // However the reader opens the folder (arrow, keys), its children are there when it opens.
    TreeItem id = item->id;
    row->WatchExpansion(treeRow->property_expanded().signal_changed().connect([this, id] {
      if (TreeItemObject* folder = Find(id); folder != nullptr && folder->deferred) Build(id);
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
    if (auto item = std::dynamic_pointer_cast<TreeItemObject>(treeRow->get_item())) Build(item->id);
    treeRow->set_expanded(!treeRow->get_expanded());
  }
}

}  // namespace stashwell
