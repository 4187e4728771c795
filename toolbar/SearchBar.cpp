/*
 * Builds the toolbar's row of buttons and carries out their commands. Clicks, menu items,
 * shortcuts and RunCommand all emit commandSignal_, which leads to Dispatch; from there formatting
 * goes to process_, saving to engine_, and the rest to the browser, the mail program or the
 * uninstall question. Formatting and saving report back through Finished, which shows any text
 * with Tell and then informs the finished_ callback. SetBrowser must supply a browser first, or
 * commands that need one only show a message. Callbacks that may run late hold a weak pointer to
 * alive_ and test it before touching the toolbar.
 */
#include "toolbar/SearchBar.h"

#include <gio/gio.h>
#include <gtkmm/init.h>

#include <cstdio>
#include <set>

#include "module/StashwellIds.h"

// Declared with C linkage so that the linker finds the unmangled name; AddToolbarStyle calls it.
extern "C" void stashwell_toolbar_register_resource(void);

namespace stashwell {
namespace {

constexpr char kUninstallQuestion[] =
    "Thanks for your choosing Quillo. Quillo will be removed from your computer\n Are you sure?";
constexpr char kNoBrowser[] = "The Quillo toolbar is not connected to a browser window.";
constexpr char kNoSelection[] = "Select some text on the page first, then press the button again.";
constexpr char kStillLoading[] =
    "The page is still loading. Press the note button again once it has loaded.";
constexpr char kNoNotes[] = "Notes cannot be added to this page.";
constexpr char kNoteNotPlaced[] = "This page did not take the note box.";
constexpr char kNoMailProgram[] =
    "No mail program is set up on this computer, so the home page opens instead.";

// How long any message stays up unless a shorter time was asked for: long enough to read a
// failure, since the message takes no grab and so no click elsewhere closes it.
constexpr unsigned kMessageShownMs = 12000;

// The toolbar's own icons, in the icon theme's search path as "hicolor" icons.
constexpr char kIconResourcePath[] = "/org/stashwell/toolbar/icons";

// A little larger than 9 points (9 x 72 / 66), in the toolbar's own face.
constexpr char kToolbarCss[] =
    ".quillo-toolbar button, .quillo-toolbar label { font-family: Cambria, sans-serif; "
    "font-size: 9.82pt; }"
    ".quillo-toolbar button { padding: 2px 4px; min-height: 18px; }";

// Returns true once a handler was launched. On failure the reason is written to error without a
// null check, so the caller must pass a valid pointer.
bool LaunchDefault(const std::string& uri, std::string* error) {
  g_autoptr(GError) failure = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure)) return true;
  *error = failure != nullptr ? failure->message : "no handler";
  return false;
}

// Letters, digits and "-._~" pass unchanged, as do the characters in allowed, which may be null.
// Other bytes become %XX, non-ASCII ones included: "a b" gives "a%20b".
std::string Escaped(const std::string& text, const char* allowed) {
  g_autofree char* escaped = g_uri_escape_string(text.c_str(), allowed, FALSE);
  return escaped;
}

// The toolbar's style, added once to each display it appears on.
void AddToolbarStyle(const Glib::RefPtr<Gdk::Display>& display) {
  // The pointers serve only as identities. A failed insert means this display already has the
  // style, and adding it again would stack a second provider.
  static std::set<GdkDisplay*> styled;
  if (!display || !styled.insert(display->gobj()).second) return;
  // Registration is once per process, while the style is once per display, hence a static of its
  // own. It must come before the icon theme is pointed at the resource path.
  static const bool registered = [] {
    stashwell_toolbar_register_resource();
    return true;
  }();
  (void)registered;
  Gtk::IconTheme::get_for_display(display)->add_resource_path(kIconResourcePath);
  auto css = Gtk::CssProvider::create();
  css->load_from_data(kToolbarCss);
  Gtk::StyleContext::add_provider_for_display(display, css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Returns a value so that it can run from the constructor's initialiser list. Members are built in
// declaration order, so gtkmmReady_ must be declared ahead of the gtkmm members for this to run
// before them.
bool InitGtkmm() {
  Gtk::init_gtkmm_internals();
  return true;
}

}  // namespace

const char* HomePageUrl() { return STASHWELL_HOME_PAGE_URL; }
const char* SupportMailAddress() { return STASHWELL_SUPPORT_MAIL_ADDRESS; }

// The subject allows no extra characters: "Hi & bye" becomes "?subject=Hi%20%26%20bye", so its '&'
// cannot start another header.
std::string BuildMailUri(const std::string& address, const std::string& subject) {
  // Only '@' stays as it is in the address; '?', '&', ',', '%' and the like could otherwise
  // start headers or name more recipients.
  return "mailto:" + Escaped(address, "@") + "?subject=" + Escaped(subject, nullptr);
}

CSearchBar::CSearchBar() : gtkmmReady_(InitGtkmm()) {
  launcher_ = &LaunchDefault;
  Build();
}

// Undoes what reaches beyond this object. The window may outlive the toolbar, so its key
// controller, whose handler uses this, has to be removed, and the message timer has to stop.
CSearchBar::~CSearchBar() {
  *alive_ = false;
  StopWatchingShortcuts();
  hideMessage_.disconnect();
  question_.reset();
  // The bubble was attached with set_parent, so it must be unparented by hand, and before the box
  // it hangs on.
  if (message_.get_parent() != nullptr) message_.unparent();
  if (box_.get_parent() != nullptr) box_.unparent();
  process_.SetBrowser(nullptr);
  engine_.SetBrowser(nullptr);
}

// The order of the Add calls is the order on screen. Steps that look up a button, such as the link
// prompt's anchor, must come after that button is made.
void CSearchBar::Build() {
  box_.set_name("quillo-toolbar");
  box_.add_css_class("quillo-toolbar");
  box_.add_css_class("toolbar");
  AddToolbarStyle(box_.get_display());
  actions_ = Gio::SimpleActionGroup::create();
  for (auto [name, command] : {std::pair{"about", ID_MENU_ABOUT},
                               {"email", ID_MENU_EMAIL},
                               {"help", ID_MENU_HELP},
                               {"uninstall", ID_MENU_UNINSTALL}}) {
    // A plain copy, because a structured binding cannot be captured by a lambda before C++20.
    const int id = command;
    actions_->add_action(name, [this, id] { RunCommand(id); });
  }
  // One action serves the whole overflow menu: the item's int32 target is the command number, so a
  // new button needs no action of its own.
  actions_->add_action_with_parameter(
      "run", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& value) {
        RunCommand(Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(value).get());
      });
  // The prefix makes the names "quillo.about", "quillo.run" and so on. Menus inside the box find
  // the group by searching up through their parents.
  box_.insert_action_group("quillo", actions_);

  AddSplitButton(ID_HOME, "go-home-symbolic", "Quillo", "Go to the Company home page",
                 ID_MENU_ABOUT, "About Us", ID_MENU_EMAIL, "Email Us");
  AddSeparator(16);
  AddButton(ID_BOLD, "format-text-bold-symbolic", "Bold the selection text", false,
            "Bold the selection text (Ctrl+B)");
  AddButton(ID_ITALIC, "format-text-italic-symbolic", "Italic the selection text", false,
            "Italic the selection text (Ctrl+I)");
  AddButton(ID_UNDERLINE, "format-text-underline-symbolic", "Underline the selection text", false,
            "Underline the selection text (Ctrl+U)");
  AddButton(ID_TEXTCOLOR, "quillo-text-color", "Color the selection text", false,
            "Color the selection text red; press again to take the red off");
  AddButton(ID_BACKCOLOR, "quillo-highlight", "Add background color to the selection text", false,
            "Add a yellow background to the selection text; press again to take the yellow off");
  AddButton(ID_LINK, "quillo-link", "Add/Remove Link in the selection text", false,
            "Add/Remove Link in the selection text (Ctrl+K)");
  AddButton(ID_INFOTIP, "quillo-note", "Add info tips to the article", false,
            "Add info tips to the article: press, then click where the note goes (Esc: cancel)");
  AddSeparator(16);
  AddButton(ID_SAVE_PAGE, "document-save-symbolic", "Save as html file format", false);
  AddButton(ID_SAVE_LINK, "bookmark-new-symbolic", "Save the link information", false);
  AddButton(ID_SHOW_PANEL, "sidebar-show-symbolic", "Stashwell", false);
  AddSeparator(8);
  AddSplitButton(ID_HELPS, "help-browser-symbolic", "Quillo Helps", "Quillo Helps", ID_MENU_HELP,
                 "Help", ID_MENU_UNINSTALL, "Uninstall");
  AddButton(ID_CLOSE, "window-close-symbolic", "Close the Quillo", false);

  // Comes after all the buttons, since the overflow button is appended last to stand at the right
  // end.
  BuildOverflow();

  // The index operator would insert a null entry if the link button did not exist yet.
  prompt_.SetAnchor(buttons_[ID_LINK]);
  message_.set_child(messageLabel_);
  messageLabel_.set_wrap(true);
  messageLabel_.set_max_width_chars(50);
  messageLabel_.set_margin(6);
  message_.set_parent(box_);
  // A message only tells: it takes no grab of pointer and keyboard (which another client's grab
  // may refuse, leaving the bubble unshown) and goes away on its own.
  message_.set_autohide(false);
  // Lets the reader close the bubble before its timer does.
  auto closeOnClick = Gtk::GestureClick::create();
  closeOnClick->signal_released().connect([this](int, double, double) { message_.popdown(); });
  message_.add_controller(closeOnClick);
  ReturnFocusOnClose(message_);
  commandSignal_.connect([this](int command) { Dispatch(command); });
  // Only a realized box has a window to watch. Should the toolbar move to another window,
  // unrealize and realize move the key controller along with it.
  box_.signal_realize().connect([this] { WatchShortcuts(); });
  box_.signal_unrealize().connect([this] { StopWatchingShortcuts(); });
  std::weak_ptr<bool> alive = alive_;
  // The note is placed by a later click on the page, after the command itself has reported. Only a
  // failure is told here, and finished_ is not called a second time.
  process_.SetInfoTipDropped([this, alive](page::Status status) {
    if (!alive.expired() && page::Failed(status)) Tell(kNoteNotPlaced, ID_INFOTIP);
  });
}

// MakeButton has already used the label as tooltip, so a null tooltip leaves the label there. The
// offers_ entry is what lets the overflow menu stand in for the button.
void CSearchBar::AddButton(int command, const char* icon, const char* label, bool showLabel,
                           const char* tooltip) {
  Gtk::Button* button = MakeButton(command, icon, label, showLabel);
  if (tooltip != nullptr) button->set_tooltip_text(tooltip);
  box_.append(*button);
  offers_[button] = {{label, command}};
}

void CSearchBar::BuildOverflow() {
  overflow_.set_icon_name("view-more-symbolic");
  overflow_.set_has_frame(false);
  overflow_.set_focus_on_click(false);
  overflow_.set_tooltip_text("More Quillo buttons");
  overflow_.set_name("quillo-overflow");
  gtk_accessible_update_property(GTK_ACCESSIBLE(overflow_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "More Quillo buttons", -1);
  // The menu is made afresh each time it opens, from the buttons left out at that moment.
  overflow_.set_create_popup_func([this] {
    // Asks OverflowItems on each opening, because the set of left-out buttons changes with the
    // window's width.
    auto menu = Gio::Menu::create();
    for (const auto& [label, command] : OverflowItems()) {
      auto item = Gio::MenuItem::create(label, "");
      item->set_action_and_target("quillo.run", Glib::Variant<gint32>::create(command));
      menu->append_item(item);
    }
    overflow_.set_menu_model(menu);
  });
  box_.append(overflow_);
  // Takes the place of the box's own layout manager. The layout learns of the overflow button
  // before it is installed, so no allocation can treat it as an ordinary child.
  layout_ = OverflowLayout::create();
  layout_->SetOverflowButton(&overflow_);
  box_.set_layout_manager(layout_);
}

// Translates left-out widgets into menu entries, in toolbar order. Separators have no entry in
// offers_ and are skipped, while a split button gives three. With Bold, a separator and the Helps
// button left out, the menu has 1 + 0 + 3 = 4 items.
std::vector<std::pair<std::string, int>> CSearchBar::OverflowItems() const {
  std::vector<std::pair<std::string, int>> items;
  if (!layout_) return items;
  for (Gtk::Widget* child : layout_->LeftOut()) {
    auto offered = offers_.find(child);
    if (offered == offers_.end()) continue;
    items.insert(items.end(), offered->second.begin(), offered->second.end());
  }
  return items;
}

// The button is managed, so the container it is appended to will own it; the caller must append
// it. buttons_ keeps a plain pointer under the command, so each command can have one button here.
Gtk::Button* CSearchBar::MakeButton(int command, const char* icon, const char* label,
                                    bool showLabel) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon);  // from the desktop's icon theme
  content->append(*image);
  if (showLabel) content->append(*Gtk::make_managed<Gtk::Label>(label));
  button->set_child(*content);
  button->set_tooltip_text(label);
  button->set_has_frame(false);
  // A click leaves the focus (and the page's selection with it) in the web view; the keyboard
  // reaches the buttons with Tab.
  button->set_focus_on_click(false);
  // Read out by name: most buttons show only an image.
  gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 label, -1);
  // Only emits the signal, so a click takes the same way as RunCommand and the work stays in
  // Dispatch.
  button->signal_clicked().connect([this, command] { commandSignal_.emit(command); });
  buttons_[command] = button;
  return button;
}

// Builds two widgets in one linked box: a face that runs the command and an arrow that opens a
// two-item menu. Only the home button shows its label as text.
void CSearchBar::AddSplitButton(int command, const char* icon, const char* label,
                                const char* tooltip, int firstItem, const char* firstLabel,
                                int secondItem, const char* secondLabel) {
  auto* split = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  split->add_css_class("linked");
  Gtk::Button* face = MakeButton(command, icon, label, command == ID_HOME);
  face->set_tooltip_text(tooltip);
  split->append(*face);

  auto menu = Gio::Menu::create();
  // Any item other than the first three maps to uninstall, so a new menu item needs its own case
  // here.
  auto action = [](int item) {
    switch (item) {
      case ID_MENU_ABOUT:
        return "quillo.about";
      case ID_MENU_EMAIL:
        return "quillo.email";
      case ID_MENU_HELP:
        return "quillo.help";
      default:
        return "quillo.uninstall";
    }
  };
  menu->append(firstLabel, action(firstItem));
  menu->append(secondLabel, action(secondItem));
  auto* arrow = Gtk::make_managed<Gtk::MenuButton>();
  arrow->set_menu_model(menu);
  arrow->set_has_frame(false);
  arrow->set_focus_on_click(false);
  // Its inner toggle button takes no focus on a click either (GTK would move the focus there
  // when the popover closes); the keyboard reaches it with Tab.
  for (Gtk::Widget* inner = arrow->get_first_child(); inner; inner = inner->get_next_sibling())
    if (!GTK_IS_POPOVER(inner->gobj())) inner->set_focus_on_click(false);
  arrow->set_tooltip_text(tooltip);
  const std::string menuName = std::string(label) + " menu";
  gtk_accessible_update_property(GTK_ACCESSIBLE(arrow->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 menuName.c_str(), -1);
  arrow->set_name(command == ID_HOME ? "quillo-home-menu" : "quillo-helps-menu");
  split->append(*arrow);
  box_.append(*split);
  // Keyed by the outer box rather than the face, because the layout leaves out direct children of
  // box_. The face's command comes first, then the two menu items.
  offers_[split] = {{label, command}, {firstLabel, firstItem}, {secondLabel, secondItem}};
  // The menu opens as a drop-down of the whole button: its top-left corner at the face's left
  // edge, just below the button.
  if (Gtk::Popover* popover = arrow->get_popover()) {
    popover->set_has_arrow(false);
    popover->set_position(Gtk::PositionType::BOTTOM);
    popover->set_halign(Gtk::Align::START);
    // Worked out at each show, as the widths are known only after layout. The rectangle is
    // relative to the arrow: with a face 60 wide and an arrow of 20 by 24 it is (-60, 0, 80, 24),
    // which covers the whole button.
    popover->signal_show().connect([popover, face, arrow] {
      const int faceWidth = face->get_width();
      popover->set_pointing_to(
          Gdk::Rectangle(-faceWidth, 0, faceWidth + arrow->get_width(), arrow->get_height()));
    });
  }
}

// The width is split between the two sides, the line itself not counted: 16 gives margins of 8 and
// 8, and 8 gives 4 and 4.
void CSearchBar::AddSeparator(int width) {
  auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
  separator->set_margin_start(width / 2);
  separator->set_margin_end(width / 2);
  box_.append(*separator);
}

// Setting the same browser again changes nothing. If the browser offers no web view, view stays
// null and both helpers are given null, so neither keeps working on the former page.
int CSearchBar::SetBrowser(IWebBrowser2* browser) {
  if (browser == browser_.get()) return 0;
  browser_ = ComPtr<IWebBrowser2>(browser);
  WebKitWebView* view = nullptr;
  if (auto host = QueryAs<IHostWebView>(browser)) {
    void* found = nullptr;
    if (SUCCEEDED(host->GetWebView(&found))) view = static_cast<WebKitWebView*>(found);
  }
  process_.SetBrowser(view);
  engine_.SetBrowser(view);
  return 0;
}

// The toolbar needs nothing from these three events; cancel is left as it was, so navigation is
// not stopped here.
int CSearchBar::OnDocumentComplete(IDispatch*, const std::string&) { return 0; }
int CSearchBar::OnNavigateComplete2(IDispatch*, const std::string&) { return 0; }
int CSearchBar::OnBeforeNavigate2(IDispatch*, const std::string&, int, const std::string&,
                                  const std::string&, bool*) {
  return 0;
}

void CSearchBar::RunCommand(int command) { commandSignal_.emit(command); }

// Stops any earlier watch first, so a repeated call cannot leave two controllers that run a
// command twice.
void CSearchBar::WatchShortcuts() {
  StopWatchingShortcuts();
  auto* root = box_.get_root();
  if (root == nullptr) return;
  shortcutsWindow_ = GTK_WIDGET(root->gobj());
  // Sets shortcutsWindow_ to null if the window is destroyed first, which StopWatchingShortcuts
  // relies on.
  g_object_add_weak_pointer(G_OBJECT(shortcutsWindow_),
                            reinterpret_cast<gpointer*>(&shortcutsWindow_));
  shortcuts_ = Gtk::EventControllerKey::create();
  // Bubble phase: the web view passes on only the keys the page did not use.
  shortcuts_->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
  // Connected ahead of the default handler; a true result from OnShortcut ends the handling of the
  // key.
  shortcuts_->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) { return OnShortcut(keyval, state); },
      false);
  // The widget takes over the reference it is given, so it gets an extra one and shortcuts_ keeps
  // its own.
  gtk_widget_add_controller(shortcutsWindow_,
                            GTK_EVENT_CONTROLLER(g_object_ref(shortcuts_->gobj())));
}

// Can be called at any time, also when nothing is watched or the window is already gone. The weak
// pointer must be withdrawn, since GLib would otherwise write to this member's address after the
// toolbar is destroyed.
void CSearchBar::StopWatchingShortcuts() {
  if (shortcutsWindow_ != nullptr && shortcuts_) {
    gtk_widget_remove_controller(shortcutsWindow_, GTK_EVENT_CONTROLLER(shortcuts_->gobj()));
  }
  if (shortcutsWindow_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(shortcutsWindow_),
                                 reinterpret_cast<gpointer*>(&shortcutsWindow_));
  }
  shortcutsWindow_ = nullptr;
  shortcuts_.reset();
}

// Returns true only when a command was run; any other key goes on to the window's other handlers.
bool CSearchBar::OnShortcut(guint keyval, Gdk::ModifierType state) {
  // Only these four modifiers count, so Caps Lock and Num Lock do not matter. Ctrl+B passes,
  // Ctrl+Shift+B does not.
  const auto mods = state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                             Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::SUPER_MASK);
  if (mods != Gdk::ModifierType::CONTROL_MASK || !box_.get_mapped()) return false;
  int command = 0;
  // With Caps Lock on the key arrives as 'B', so it is lowered before the comparison.
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_b:
      command = ID_BOLD;
      break;
    case GDK_KEY_i:
      command = ID_ITALIC;
      break;
    case GDK_KEY_u:
      command = ID_UNDERLINE;
      break;
    case GDK_KEY_k:
      command = ID_LINK;
      break;
    default:
      return false;
  }
  // Only for the page: the keys mean other things in the address entry or a side panel.
  GtkWidget* view = nullptr;
  if (auto host = QueryAs<IHostWebView>(browser_.get())) {
    void* found = nullptr;
    if (SUCCEEDED(host->GetWebView(&found))) view = static_cast<GtkWidget*>(found);
  }
  GtkWidget* focus = shortcutsWindow_ != nullptr && GTK_IS_ROOT(shortcutsWindow_)
                         ? gtk_root_get_focus(GTK_ROOT(shortcutsWindow_))
                         : nullptr;
  // The focus may be on the web view itself or on a widget inside it; without a view or a focus
  // the key is not taken.
  if (view == nullptr || focus == nullptr ||
      !(focus == view || gtk_widget_is_ancestor(focus, view)))
    return false;
  RunCommand(command);
  return true;
}

// Null for a command without a button of its own, such as a menu item; Tell then points at the
// toolbar as a whole.
Gtk::Widget* CSearchBar::ButtonOf(int command) const {
  auto found = buttons_.find(command);
  return found != buttons_.end() ? found->second : nullptr;
}

void CSearchBar::SetCommandFinished(std::function<void(int, bool)> finished) {
  finished_ = std::move(finished);
}

// Formatting and saving end in Finished, while the remaining commands do not, so finished_ hears
// nothing of them.
void CSearchBar::Dispatch(int command) {
  using Op = void (CWebTextProcess::*)(CWebTextProcess::StatusCallback);
  // Maps each command to a method with one common signature; a new formatting command needs just a
  // line here and its button.
  static const std::map<int, Op> formatting = {
      {ID_BOLD, &CWebTextProcess::ToggleBold},
      {ID_ITALIC, &CWebTextProcess::ToggleItalic},
      {ID_UNDERLINE, &CWebTextProcess::ToggleUnderline},
      {ID_TEXTCOLOR, &CWebTextProcess::ToggleTextColor},
      {ID_BACKCOLOR, &CWebTextProcess::ToggleBackColor},
      {ID_LINK, &CWebTextProcess::EditHyperlink},
      {ID_INFOTIP, &CWebTextProcess::AddInfoTip},
  };
  if (auto op = formatting.find(command); op != formatting.end()) {
    if (!browser_) return Finished(command, false, kNoBrowser);
    std::weak_ptr<bool> alive = alive_;
    (process_.*(op->second))([this, alive, command](page::Status status) {
      if (alive.expired()) return;
      // A cancelled link question (kFalse) is no failure; a refused address is told by the
      // link prompt itself.
      Finished(command, !page::Failed(status), FailureMessage(command, status));
    });
    return;
  }
  switch (command) {
    case ID_SAVE_PAGE:
    case ID_SAVE_LINK: {
      if (!browser_) return Finished(command, false, kNoBrowser);
      std::weak_ptr<bool> alive = alive_;
      // A save that takes a while says so; a finished one says briefly where it went.
      auto progress = std::make_shared<sigc::connection>(Glib::signal_timeout().connect(
          [this, alive, command] {
            if (!alive.expired()) Tell("Saving the page\u2026", command);
            return false;
          },
          500));
      auto done = [this, alive, command, progress](const SaveOutcome& outcome) {
        progress->disconnect();
        if (alive.expired()) return;
        Finished(command, outcome.saved, outcome.message);
        // Must follow Finished, whose Tell starts the 12-second timer that this call replaces. A
        // failure keeps the full time.
        if (outcome.saved) HideMessageSoon();
      };
      if (command == ID_SAVE_PAGE)
        engine_.SavePage(done);
      else
        engine_.SaveLink(done);
      return;
    }
    case ID_HOME:
    case ID_HELPS:
    case ID_MENU_ABOUT:
    case ID_MENU_HELP:
      return Navigate(HomePageUrl());
    case ID_SHOW_PANEL:
      return ShowBar(CLSID_StashwellBand, true);
    // This is the class of the band that holds this toolbar, so the command hides the toolbar's
    // own bar.
    case ID_CLOSE:
      return ShowBar(CLSID_SearchBand, false);
    case ID_MENU_EMAIL:
      return EmailUs();
    case ID_MENU_UNINSTALL:
      return AskUninstall();
    default:
      return;
  }
}

void CSearchBar::Navigate(const std::string& url) {
  if (!browser_) return Tell(kNoBrowser);
  browser_->Navigate(url, nullptr, nullptr, nullptr, nullptr);
}

// The browser takes the bar's class as text in a Variant and reads both values through pointers,
// so they are locals that last through the call.
void CSearchBar::ShowBar(const CLSID& clsid, bool show) {
  if (!browser_) return Tell(kNoBrowser);
  Variant id(GuidToString(clsid));
  Variant shown(show);
  browser_->ShowBrowserBar(&id, &shown, nullptr);
}

// A missing launcher counts like one that failed: the reason is logged, the reader is told at the
// home button, and the home page opens.
void CSearchBar::EmailUs() {
  const std::string uri = BuildMailUri(SupportMailAddress(), "Quillo");
  std::string error;
  if (launcher_ && launcher_(uri, &error)) return;
  g_message("no mail program opened %s (%s); showing the home page", uri.c_str(), error.c_str());
  Tell(kNoMailProgram, ID_HOME);
  Navigate(HomePageUrl());
}

// The dialog is modal to the toolbar's window when there is one and stands alone otherwise. Asking
// again replaces an earlier dialog.
void CSearchBar::AskUninstall() {
  auto* window = dynamic_cast<Gtk::Window*>(box_.get_root());
  question_ = window != nullptr
                  ? std::make_unique<Gtk::MessageDialog>(*window, kUninstallQuestion, false,
                                                         Gtk::MessageType::QUESTION,
                                                         Gtk::ButtonsType::YES_NO, true)
                  : std::make_unique<Gtk::MessageDialog>(kUninstallQuestion, false,
                                                         Gtk::MessageType::QUESTION,
                                                         Gtk::ButtonsType::YES_NO, true);
  question_->set_title("Uninstall");
  question_->signal_response().connect([this](int response) {
    question_->hide();
    // The dialog and this toolbar may both go away below (quitting closes the window), so the
    // answer is carried out from the main loop, with copies of what it needs.
    ComPtr<IWebBrowser2> browser = browser_;
    Unregister unregister = unregister_;
    const bool yes = response == Gtk::ResponseType::YES;
    // The toolbar's own member is touched only if the toolbar still exists; the copied browser and
    // unregister action are used either way. Without an action the status is E_NOTIMPL, which is
    // logged as a failure.
    Glib::signal_idle().connect_once(
        [this, alive = std::weak_ptr<bool>(alive_), yes, browser, unregister] {
          if (!alive.expired()) question_.reset();
          if (!yes) return;
          if (browser) browser->Quit();
          HRESULT status = unregister ? unregister() : E_NOTIMPL;
          if (FAILED(status))
            g_message("removing the registration failed (0x%08X)", static_cast<unsigned>(status));
        });
  });
  question_->show();
}

// An empty result makes Finished show nothing, which covers success and a refused address. The
// note command has two texts of its own; a failure of any other formatting command gives
// kNoSelection.
std::string CSearchBar::FailureMessage(int command, page::Status status) {
  if (!page::Failed(status) || status == page::kAccessDenied) return "";
  if (command == ID_INFOTIP) {
    return status == CWebTextProcess::kStillLoading ? kStillLoading : kNoNotes;
  }
  return kNoSelection;
}

// The message is set before the callback runs. An empty message leaves a bubble that is already up
// as it is.
void CSearchBar::Finished(int command, bool ok, const std::string& message) {
  if (!message.empty()) Tell(message, command);
  if (finished_) finished_(command, ok);
}

void CSearchBar::HideMessageSoon(unsigned ms) {
  // One timer at a time. With messages at 0 s and 10 s, the first timer would otherwise close the
  // second message at 12 s instead of 22 s.
  hideMessage_.disconnect();
  std::weak_ptr<bool> alive = alive_;
  hideMessage_ = Glib::signal_timeout().connect(
      [this, alive] {
        if (!alive.expired()) message_.popdown();
        // False makes the timeout fire only once.
        return false;
      },
      ms);
}

void CSearchBar::Tell(const std::string& message, int command) {
  hideMessage_.disconnect();
  // Recorded even when the bubble cannot be shown, as with a hidden toolbar.
  lastMessage_ = message;
  messageLabel_.set_text(message);
  // Under the button whose command it is about, else under the middle of the toolbar.
  Gtk::Widget* button = ButtonOf(command);
  // Measured relative to box_, the bubble's parent, since a popover's pointing rectangle is in its
  // parent's coordinates.
  graphene_rect_t bounds;
  if (button != nullptr &&
      gtk_widget_compute_bounds(button->gobj(), GTK_WIDGET(box_.gobj()), &bounds))
    message_.set_pointing_to(
        Gdk::Rectangle(static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                       static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height)));
  else
    gtk_popover_set_pointing_to(message_.gobj(), nullptr);
  // A popover can only appear over a mapped parent in a window, so a hidden toolbar shows none.
  if (box_.get_root() != nullptr && box_.get_mapped()) PopupKeepingFocus(message_);
  HideMessageSoon(kMessageShownMs);
}

}  // namespace stashwell
