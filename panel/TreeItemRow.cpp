#include "panel/TreeItemRow.h"

#include <vector>

#include "panel/TreeItemData.h"
#include "panel/TreeStyle.h"

namespace stashwell {
namespace {

// Set on every row widget: finds the row from any widget inside it without a C++ lookup.
GQuark RowQuark() {
  static const GQuark quark = g_quark_from_static_string("stashwell-tree-row");
  return quark;
}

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

// The label's tooltip: the whole name, none for an empty one. (A plain handler: rows are made by
// the hundred, and a C++ slot per row costs more than the row's other signals.)
gboolean QueryTooltip(GtkWidget*, int, int, gboolean, GtkTooltip* tooltip, gpointer row) {
  const std::string& text = static_cast<TreeItemRow*>(row)->TooltipText();
  if (text.empty()) return FALSE;
  gtk_tooltip_set_text(tooltip, text.c_str());
  return TRUE;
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

std::string ShownName(const std::string& name) { return name.empty() ? "(no name)" : name; }

TreeItemRow::TreeItemRow() : box_(Gtk::Orientation::HORIZONTAL, 4) {
  g_object_set_qdata(G_OBJECT(gobj()), RowQuark(), this);
  icon_.set_pixel_size(16);
  label_.add_css_class("stashwell-label");
  // The frame is drawn round the text only, not across the row.
  label_.set_halign(Gtk::Align::START);
  label_.set_xalign(0);
  // A long name ends in an ellipsis, with the whole of it in the tooltip: no label makes its row
  // wider than the tree (a row thousands of pixels wide is also more than the renderer can draw).
  // The label switches the ellipsis on itself, only while the name does not fit (TreeRowLabel).
  // "&" and "<" are shown as they are.
  label_.set_use_markup(false);
  label_.set_use_underline(false);
  // Asked for when the pointer rests on the label: setting a tooltip's text on every bind would
  // ask the display where the pointer is, once per row.
  label_.set_has_tooltip(true);
  g_signal_connect(label_.gobj(), "query-tooltip", G_CALLBACK(QueryTooltip), this);
  box_.append(icon_);
  box_.append(label_);
  // The room of the row goes to the box, so that a long label is cut at the row's end.
  box_.set_hexpand(true);
  set_child(box_);
  // The expander's own "listitem.toggle-expand" stays on the arrow only.
  set_hexpand(true);
}

TreeItemRow::~TreeItemRow() {
  if (GObject* object = G_OBJECT(gobj())) g_object_set_qdata(object, RowQuark(), nullptr);
  CloseEditor();
}

TreeItemRow* TreeItemRow::Of(GtkWidget* widget) {
  for (GtkWidget* current = widget; current != nullptr; current = gtk_widget_get_parent(current)) {
    if (auto* row = static_cast<TreeItemRow*>(g_object_get_qdata(G_OBJECT(current), RowQuark())))
      return row;
    // The list view's item widget round a row (its padding counts as the row).
    if (GtkWidget* child = gtk_widget_get_first_child(current)) {
      if (auto* row = static_cast<TreeItemRow*>(g_object_get_qdata(G_OBJECT(child), RowQuark())))
        return row;
    }
  }
  return nullptr;
}

void TreeItemRow::Show(const Glib::RefPtr<Gtk::TreeListRow>& row, const TreeItemData& item,
                       bool selected) {
  set_list_row(row);
  // A folder hovered during a drag stays as it is: the expander would open it after a moment.
  // Only a folder's row can open, so the controller goes when a row first shows a folder (rows
  // are reused from item to item), not from the many rows that only ever show entries.
  if (item.children && !folderShown_) {
    RemoveControllersOfType(GTK_WIDGET(gobj()), GTK_TYPE_DROP_CONTROLLER_MOTION);
    folderShown_ = true;
  }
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
  CloseEditor();
  item_ = 0;
  set_list_row({});
}

void TreeItemRow::SetSelected(bool selected) {
  // Rows are rebound for other items all the time: the icon is looked up only when it changes.
  const int image = selected ? selectedImage_ : image_;
  if (image == shownImage_) return;
  shownImage_ = image;
  icon_.set_from_icon_name(IconNameOfImage(image));
}

void TreeItemRow::SetText(const std::string& text) {
  // A name that arrives while the label is being edited waits: the edit's own text is announced
  // when it ends, and wins.
  if (editor_) return;
  if (text == text_ && !label_.get_text().empty()) return;
  text_ = text;
  label_.set_text(ShownName(text));
  // An empty name is shown by a placeholder that does not read as a name.
  if (text.empty())
    label_.add_css_class("unnamed");
  else
    label_.remove_css_class("unnamed");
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

Gtk::Entry& TreeItemRow::OpenEditor(const std::string& text) {
  if (!editor_) {
    editor_ = std::make_unique<Gtk::Entry>();
    editor_->add_css_class("stashwell-editor");
    editor_->set_hexpand(true);
    editor_->set_width_chars(12);
    editor_->set_text(text);
    label_.set_visible(false);
    box_.append(*editor_);
  }
  return *editor_;
}

void TreeItemRow::FocusEditor() {
  if (!editor_) return;
  editor_->grab_focus();
  editor_->select_region(0, -1);
}

void TreeItemRow::CloseEditor() {
  if (!editor_) return;
  // The edit may end from inside one of the box's own handlers (Enter, the focus leaving): the
  // box is taken off at once, and the widget goes once that handler has returned.
  std::shared_ptr<Gtk::Entry> gone(editor_.release());
  box_.remove(*gone);
  label_.set_visible(true);
  Glib::signal_idle().connect_once([gone] {});
}

}  // namespace stashwell
