/*
 * Builds a GTK window around one WebKit view and keeps the two in step. Commands reach the view
 * through the win.* actions, which the buttons and the key shortcuts share. Changes come back
 * through the view's notify and history signals into the Update methods, so title, address and
 * buttons show what the view reports rather than what was asked for. Key presses are caught on
 * their way down to the focused widget and offered to the add-on callbacks before the window's own
 * shortcuts. A close request hides the window instead of destroying it, and the destructor cuts
 * the signal links that carry a raw `this`.
 */
#include "host/BrowserWindow.h"

#include <glib.h>

#include "host/AddressText.h"

namespace stashwell::host {
namespace {

constexpr const char* kDefaultTitle = "Stashwell";

std::string WorkingDirectory() {
  gchar* cwd = g_get_current_dir();
  std::string result(cwd);
  g_free(cwd);
  return result;
}

}  // namespace

BrowserWindow::BrowserWindow(Gtk::Application& app, WebKitWebView* view) : view_(view) {
  // The application comes in as a plain reference and is owned elsewhere, so this pointer gets a
  // deleter that does nothing; the default one would delete the application when the last copy
  // goes.
  set_application(Glib::RefPtr<Gtk::Application>(&app, [](Gtk::Application*) {}));
  set_title(kDefaultTitle);
  set_default_size(1100, 800);
  set_show_menubar(true);
  BuildNavigationBar();
  root_.append(navigationBar_);
  root_.append(problemBanner_);
  root_.append(toolbarArea_);
  explorerArea_.set_size_request(0, -1);
  paned_.set_start_child(explorerArea_);
  // When the window is resized the page takes up the whole change, and the pane cannot be squeezed
  // below the minimum width of its content.
  paned_.set_resize_start_child(false);
  paned_.set_shrink_start_child(false);
  gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
  // The view is a plain C widget without a gtkmm wrapper, hence the C call. The paned sinks its
  // floating reference here, which is how the window comes to own the view.
  gtk_paned_set_end_child(paned_.gobj(), GTK_WIDGET(view_));
  paned_.set_vexpand(true);
  paned_.property_position().signal_changed().connect(
      sigc::mem_fun(*this, &BrowserWindow::OnDividerMoved));
  explorerArea_.set_visible(false);
  root_.append(paned_);
  set_child(root_);
  // The buttons name their actions by string, so they can be built before the actions exist.
  BuildActions();
  ConnectView();

  auto keys = Gtk::EventControllerKey::create();
  // The capture phase runs from the window down to the focused widget, so this handler sees a key
  // before the page or the address entry does. The lambda keeps a bare controller pointer, because
  // a counted one inside the controller's own handler would be a cycle that keeps it alive.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this, controller = keys.get()](guint keyval, guint keycode, Gdk::ModifierType state) {
        return OnKeyEvent(*controller, keyval, keycode, state);
      },
      false);
  add_controller(keys);
  // `false` connects ahead of GTK's default handler, which would destroy the window.
  // OnCloseRequest returns true on each path, so that default is not reached.
  signal_close_request().connect(sigc::mem_fun(*this, &BrowserWindow::OnCloseRequest), false);
  // The handler gets no window pointer, so the destructor's disconnecting by `this` leaves it
  // connected; it works on the view alone.
  g_signal_connect(view_, "map", G_CALLBACK(&BrowserWindow::KeepFocusOutOfViewHelpers), nullptr);
}

// The web view holds a hidden, empty text view of its own, which only translates editing keys.
// Tab past the page's last field would put the focus there, out of sight, and keep it.
void BrowserWindow::KeepFocusOutOfViewHelpers(GtkWidget* view, gpointer) {
  for (GtkWidget* child = gtk_widget_get_first_child(view); child != nullptr;
       child = gtk_widget_get_next_sibling(child))
    if (GTK_IS_TEXT_VIEW(child)) gtk_widget_set_focusable(child, FALSE);
}

// The handlers connected with `this` are found by that pointer and dropped, since a later signal
// would otherwise call into a dead object. Member widgets are destroyed only after this body.
BrowserWindow::~BrowserWindow() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
}

void BrowserWindow::BuildNavigationBar() {
  back_.set_icon_name("go-previous-symbolic");
  back_.set_tooltip_text("Back");
  back_.set_action_name("win.back");
  forward_.set_icon_name("go-next-symbolic");
  forward_.set_tooltip_text("Forward");
  forward_.set_action_name("win.forward");
  reload_.set_icon_name("view-refresh-symbolic");
  reload_.set_tooltip_text("Reload");
  reload_.set_action_name("win.reload-or-stop");
  address_.set_hexpand(true);
  address_.set_placeholder_text("Address or file");
  address_.signal_activate().connect(sigc::mem_fun(*this, &BrowserWindow::OnAddressActivated));
  navigationBar_.set_spacing(4);
  navigationBar_.set_margin(4);
  // This order is the order on screen. extensionButtons_ starts empty and stands last, so buttons
  // added later land after the address entry.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&back_, &forward_, &reload_, &address_,
                                                            &extensionButtons_})
    navigationBar_.append(*w);
  extensionButtons_.set_spacing(2);
}

void BrowserWindow::BuildActions() {
  add_action("back", [this] { webkit_web_view_go_back(view_); });
  add_action("forward", [this] { webkit_web_view_go_forward(view_); });
  // One action serves both states. The loading state is read at the moment of activation, with the
  // same test by which UpdateProgress picks the button's icon and tooltip.
  add_action("reload-or-stop", [this] {
    if (webkit_web_view_is_loading(view_))
      webkit_web_view_stop_loading(view_);
    else
      webkit_web_view_reload(view_);
  });
  add_action("focus-address", [this] {
    address_.grab_focus();
    address_.select_region(0, -1);
  });
  add_action("close", [this] { close(); });
  // New actions start enabled, so without this call Back and Forward would look usable until the
  // first signal from the view.
  UpdateNavigationState();
}

void BrowserWindow::ConnectView() {
  for (const char* property :
       {"notify::title", "notify::uri", "notify::estimated-load-progress", "notify::is-loading"})
    g_signal_connect(view_, property, G_CALLBACK(&BrowserWindow::OnViewNotify), this);
  // The history list is an object of its own with its own signal, so the destructor has to
  // disconnect it separately from the view.
  g_signal_connect(webkit_web_view_get_back_forward_list(view_), "changed",
                   G_CALLBACK(&BrowserWindow::OnHistoryChanged), this);
}

void BrowserWindow::OnViewNotify(GObject*, GParamSpec* property, gpointer self) {
  auto* window = static_cast<BrowserWindow*>(self);
  std::string name = property->name;
  if (name == "title") window->UpdateTitle();
  if (name == "uri") window->UpdateAddress();
  if (name == "estimated-load-progress" || name == "is-loading") window->UpdateProgress();
}

void BrowserWindow::OnHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                                     gpointer self) {
  static_cast<BrowserWindow*>(self)->UpdateNavigationState();
}

void BrowserWindow::Load(const std::string& address) {
  if (IsScriptAddress(address)) {
    TellAddressRefused(address);
    return;
  }
  webkit_web_view_load_uri(view_, address.c_str());
}

void BrowserWindow::TellAddressRefused(const std::string& address) {
  g_printerr("stashwell: not opening %s: addresses that run script or carry a page are refused\n",
             address.c_str());
  // present() returns at once, so the dialog has to outlive this call: it is allocated on its own
  // and deleted by its response handler.
  auto* dialog = new Gtk::MessageDialog(*this, "This address is not opened.", false,
                                        Gtk::MessageType::WARNING, Gtk::ButtonsType::OK, true);
  dialog->set_secondary_text(
      "Addresses that start with javascript:, vbscript: or data: run script or carry a page of "
      "their own, so Stashwell does not open them.");
  dialog->signal_response().connect([dialog](int) { delete dialog; });
  dialog->present();
}

void BrowserWindow::ShowExplorerArea(bool visible, int width, std::function<int(int)> constrain) {
  // The old rule is cleared first because showing the pane and setting its position can emit
  // position changes that reach OnDividerMoved. `width` is therefore taken as given, and the new
  // rule applies from the next move on.
  constrainExplorer_ = nullptr;
  explorerArea_.set_visible(visible);
  if (visible) paned_.set_position(width);
  constrainExplorer_ = std::move(constrain);
}

// Setting the position emits the same signal, so this method enters itself once more with the
// corrected width. It settles only if the rule leaves its own results unchanged. With a rule that
// rounds to the nearest 50, a drag to 130 is set to 150; the nested call gets 150 back for 150 and
// stops.
void BrowserWindow::OnDividerMoved() {
  if (!constrainExplorer_ || !explorerArea_.get_visible()) return;
  int position = paned_.get_position();
  int wanted = constrainExplorer_(position);
  if (wanted != position) paned_.set_position(wanted);
}

// An icon file wins over an icon name, and with both empty the button shows its label alone. The
// managed widgets belong to their parents, so buttons_ holds bare pointers that are good only
// while the buttons stay in the bar.
Gtk::Button& BrowserWindow::AddExtensionButton(const std::string& label,
                                               const std::string& iconFile,
                                               const std::string& iconName) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  if (!iconFile.empty()) {
    content->append(*Gtk::make_managed<Gtk::Image>(iconFile));
  } else if (!iconName.empty()) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(iconName);
    content->append(*image);
  }
  content->append(*Gtk::make_managed<Gtk::Label>(label));
  button->set_child(*content);
  button->set_has_frame(false);
  button->set_tooltip_text(label);
  extensionButtons_.append(*button);
  buttons_.push_back(button);
  return *button;
}

void BrowserWindow::OnAddressActivated() {
  // Typed text is normalised here because Load takes its address as it stands. The working
  // directory is read afresh on each activation.
  Load(NormalizeAddress(address_.get_text(), WorkingDirectory()));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void BrowserWindow::UpdateNavigationState() {
  auto enable = [this](const char* name, bool on) {
    if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(lookup_action(name)))
      action->set_enabled(on);
  };
  enable("back", webkit_web_view_can_go_back(view_));
  enable("forward", webkit_web_view_can_go_forward(view_));
}

void BrowserWindow::UpdateTitle() {
  const gchar* title = webkit_web_view_get_title(view_);
  // WebKit gives null or an empty string while the page has no title; both fall back to the
  // default.
  set_title(title != nullptr && *title != '\0' ? title : kDefaultTitle);
}

void BrowserWindow::UpdateAddress() {
  // Never overwrite what the user is typing.
  if (address_.has_focus()) return;
  const gchar* uri = webkit_web_view_get_uri(view_);
  // A null address and about:blank both leave the entry empty, so that its placeholder text shows.
  address_.set_text(uri != nullptr && std::string(uri) != "about:blank" ? uri : "");
}

// The fraction goes back to 0 once loading ends, or the entry would keep showing the last
// estimate. Back and Forward are refreshed too, since a load can change what they lead to.
void BrowserWindow::UpdateProgress() {
  bool loading = webkit_web_view_is_loading(view_);
  address_.set_progress_fraction(loading ? webkit_web_view_get_estimated_load_progress(view_)
                                         : 0.0);
  reload_.set_icon_name(loading ? "process-stop-symbolic" : "view-refresh-symbolic");
  reload_.set_tooltip_text(loading ? "Stop" : "Reload");
  UpdateNavigationState();
}

// The web view hands the keys its page did not use back to the window, as the same event once
// more: that is how shortcuts run after the page. A Tab with which the page gave the focus away
// (past its first or last field) has done its work, though: moving the focus on again would skip
// a control.
bool BrowserWindow::OnKeyEvent(Gtk::EventControllerKey& keys, guint keyval, guint keycode,
                               Gdk::ModifierType state) {
  GtkWidget* page = GTK_WIDGET(view_);
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(gobj()));
  // The focus may sit on a widget inside the view, so its descendants count as the page too.
  const bool inPage = focus != nullptr && (focus == page || gtk_widget_is_ancestor(focus, page));
  // Shift+Tab usually arrives as ISO_Left_Tab, and the keypad has a Tab keyval of its own.
  const bool tab =
      keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab;
  // The event time identifies a press. A Tab at time 5000 in the page stores 5000; if the page
  // moves the focus out and hands the key back, the time matches with the focus outside, and the
  // key is swallowed. A new Tab at 5200 outside the page does not match and goes on as usual.
  auto event = keys.get_current_event();
  if (tab && event) {
    // The same press, back from the page that moved the focus out of itself with it.
    if (event->get_time() == pageTabTime_ && !inPage) return true;
    if (inPage) pageTabTime_ = event->get_time();
  }
  return HandleKeyPress(keyval, keycode, state);
}

bool BrowserWindow::HandleKeyPress(guint keyval, guint keycode, Gdk::ModifierType state) {
  if (onKeyFirst && onKeyFirst(keyval, keycode, state)) return false;
  return OnOwnShortcut(keyval, state);
}

// The window's shortcuts are handled here, after the bands, rather than as application
// accelerators, which GTK would run before any band saw the key.
bool BrowserWindow::OnOwnShortcut(guint keyval, Gdk::ModifierType state) {
  // Caps Lock, Num Lock and mouse button bits are dropped, so the comparisons below ask for
  // exactly these modifiers: Ctrl+R with Num Lock on matches, Ctrl+Shift+R does not.
  auto mods = state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                       Gdk::ModifierType::SHIFT_MASK);
  if (onExtraShortcut && onExtraShortcut(keyval, mods)) return true;
  const bool ctrl = mods == Gdk::ModifierType::CONTROL_MASK;
  const bool alt = mods == Gdk::ModifierType::ALT_MASK;
  const char* action = nullptr;
  const char* appAction = nullptr;
  // With Caps Lock on, Ctrl+L arrives with an upper-case keyval; lowering it lets one case label
  // serve both.
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_l:
      action = ctrl ? "focus-address" : nullptr;
      break;
    case GDK_KEY_r:
      action = ctrl ? "reload-or-stop" : nullptr;
      break;
    case GDK_KEY_F5:
      action = mods == Gdk::ModifierType{} ? "reload-or-stop" : nullptr;
      break;
    case GDK_KEY_w:
      action = ctrl ? "close" : nullptr;
      break;
    case GDK_KEY_Left:
      action = alt ? "back" : nullptr;
      break;
    case GDK_KEY_Right:
      action = alt ? "forward" : nullptr;
      break;
    case GDK_KEY_n:
      appAction = ctrl ? "new-window" : nullptr;
      break;
    case GDK_KEY_q:
      appAction = ctrl ? "quit" : nullptr;
      break;
    default:
      break;
  }
  // A matched shortcut counts as used even when its action is disabled: Alt+Left with no history
  // does nothing and is not passed on.
  if (action != nullptr) {
    activate_action(std::string("win.") + action);
    return true;
  }
  if (appAction != nullptr) {
    activate_action(std::string("app.") + appAction);
    return true;
  }
  return false;
}

// Closing hides the window; its owner deletes it when it is hidden. GTK must not destroy the
// window behind the back of the C++ object.
bool BrowserWindow::OnCloseRequest() {
  // While holdClose answers true nothing changes, and the next request asks again. Once closing_
  // is set, neither callback runs any more.
  if (!closing_ && !closeUnasked_ && holdClose && holdClose()) return true;
  if (!closing_) {
    // Set before the callback, so that a close request made from within onClosing does not run it
    // a second time.
    closing_ = true;
    if (onClosing) onClosing();
  }
  // Hiding may lead the owner to delete the window, so no member may be touched after this.
  set_visible(false);
  return true;
}

void BrowserWindow::CloseWithoutAsking() {
  // The flag is not reset, so later close requests skip the question as well.
  closeUnasked_ = true;
  close();
}

}  // namespace stashwell::host
