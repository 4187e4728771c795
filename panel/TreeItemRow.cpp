#include "panel/TreeItemRow.h"

#include <vector>

#include "panel/TreeItemObject.h"
#include "panel/TreeStyle.h"

namespace stashwell {
namespace {

// Takes every controller of `type` off the widget (the toolkit adds some of its own).
void RemoveControllersOfType(GtkWidget* widget, GType type) {
  std::vector<GtkEventController*> found;
  GListModel* controllers = gtk_widget_observe_controllers(widget);
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
    if (G_TYPE_CHECK_INSTANCE_TYPE(controller, type)) found.push_back(controller);
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  for (GtkEventController* controller : found) gtk_widget_remove_controller(widget, controller);
}

}  // namespace

const char* IconNameOfImage(int image) {
  switch (image) {
    case kImageFolder:
      return "folder";
    case kImageFolderOpen:
      return "folder-open";
    case kImagePage:
      return "text-html";
    case kImageLink:
      return "web-browser";
    default:
      return "image-missing";
  }
}

void InstallTreeStyle() {
  static bool installed = false;
  auto display = Gdk::Display::get_default();
  if (installed || !display) return;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(kTreeStyleSheet);
  Gtk::StyleContext::add_provider_for_display(display, provider,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  installed = true;
}

TreeItemRow::TreeItemRow() : box_(Gtk::Orientation::HORIZONTAL, 4) {
  icon_.set_pixel_size(16);
  label_.add_css_class("stashwell-label");
  // Clicks go to the row (selection, double click, drag); the label takes them only while it is
  // being edited, which the tree starts itself.
  label_.set_can_target(false);
  // Nor does the keyboard reach it: Enter on a focused label would start an edit of its own.
  label_.set_focusable(false);
  label_.set_hexpand(false);
  // The frame is drawn round the text only, not across the row.
  label_.set_halign(Gtk::Align::START);
  // The edit box inside sizes the label as well: keep it narrow except while editing.
  label_.set_width_chars(1);
  label_.set_max_width_chars(1);
  // A long name ends in an ellipsis, with the whole of it in the tooltip: no label makes its row
  // wider than the tree (a row thousands of pixels wide is also more than the renderer can draw).
  // The label takes the widths given to the edit box too: it is given its own back.
  GtkLabel* shown = nullptr;
  if (GtkWidget* stack = gtk_widget_get_first_child(GTK_WIDGET(label_.gobj()))) {
    if (GtkWidget* child = gtk_widget_get_first_child(stack); GTK_IS_LABEL(child))
      shown = GTK_LABEL(child);
  }
  auto fitShown = [shown] {
    if (shown == nullptr) return;
    gtk_label_set_ellipsize(shown, PANGO_ELLIPSIZE_END);
    gtk_label_set_width_chars(shown, -1);
    gtk_label_set_max_width_chars(shown, -1);
  };
  fitShown();
  label_.property_editing().signal_changed().connect([this, fitShown] {
    const bool editing = label_.get_editing();
    label_.set_width_chars(editing ? 24 : 1);
    label_.set_max_width_chars(editing ? -1 : 1);
    fitShown();
  });
  // GTK 4.8's editable label ends editing 100 ms after the focus leaves it, from a timeout that
  // holds its focus controller unreferenced: when the row is destroyed first (a row the list view
  // no longer needs, a folder shut, moved or deleted, a panel closed right after a rename), that
  // timeout reads freed memory. The label's own handler is taken off, and the row ends the edit
  // itself, from a timeout that goes with the row.
  DetachFocusOutOfLabel();
  auto focus = Gtk::EventControllerFocus::create();
  auto* watch = focus.get();
  focus->signal_leave().connect([this, watch] {
    if (!label_.get_editing()) return;
    Glib::signal_timeout().connect_once(
        sigc::track_obj(
            [this, watch] {
              if (label_.get_editing() && !watch->contains_focus()) label_.stop_editing(true);
            },
            *this),
        100);
  });
  label_.add_controller(focus);
  box_.append(icon_);
  box_.append(label_);
  // The room of the row goes to the box, so that a long label is cut at the row's end.
  box_.set_hexpand(true);
  set_child(box_);
  // The expander's own "listitem.toggle-expand" stays on the arrow only.
  set_hexpand(true);
  // A folder hovered during a drag stays as it is: the expander would open it after a moment.
  RemoveControllersOfType(GTK_WIDGET(gobj()), GTK_TYPE_DROP_CONTROLLER_MOTION);
}


void TreeItemRow::DetachFocusOutOfLabel() {
  // The label's one focus controller is its own; its handler is connected with the label as data.
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(label_.gobj()));
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    GObject* controller = G_OBJECT(g_list_model_get_item(controllers, i));
    if (GTK_IS_EVENT_CONTROLLER_FOCUS(controller))
      g_signal_handlers_disconnect_matched(controller, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                           nullptr, label_.gobj());
    g_object_unref(controller);
  }
  g_object_unref(controllers);
}

void TreeItemRow::Show(const Glib::RefPtr<Gtk::TreeListRow>& row, const TreeItemObject& item,
                       bool selected) {
  set_list_row(row);
  item_ = item.id;
  image_ = item.image;
  selectedImage_ = item.selectedImage;
  SetText(item.text);
  SetSelected(selected);
  SetDropTarget(false);
  SetEmptyFolder(item.IsEmptyFolder());
}

void TreeItemRow::Clear() {
  expansionWatch_.disconnect();
  item_ = 0;
  set_list_row({});
}

void TreeItemRow::SetSelected(bool selected) {
  icon_.set_from_icon_name(IconNameOfImage(selected ? selectedImage_ : image_));
}

void TreeItemRow::SetText(const std::string& text) {
  // A name that arrives while the label is being edited waits: the edit's own text is announced
  // when it ends, and wins.
  if (label_.get_editing()) return;
  // Through the property, which sets the shown label as well as the edit box.
  g_object_set(label_.gobj(), "text", text.c_str(), nullptr);
  label_.set_tooltip_text(text);
}

void TreeItemRow::SetDropTarget(bool on) {
  if (on)
    label_.add_css_class("drop-target");
  else
    label_.remove_css_class("drop-target");
}

void TreeItemRow::SetEmptyFolder(bool empty) {
  if (empty)
    add_css_class("empty-folder");
  else
    remove_css_class("empty-folder");
}

}  // namespace stashwell
