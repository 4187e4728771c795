/*
 * Builds the side panel and places its controls by hand from a template table, scaled up when
 * fonts need more room and stretched to the size the host gives. Create has to run once before the
 * panel is used: it makes the search view, gives the controls their parent, connects the signals
 * and fills the tree. Keys pass through a capturing handler that tries search, then Tab, then
 * Enter, before the focused control sees them. UsesKey separately answers whether the browser
 * should leave a key to the panel. Navigation and focus reports go through band_, which may be
 * null.
 */
#include "panel/StashwellDlg.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "capture/FavoritesImport.h"
#include "collection/CollectionStore.h"
#include "module/StashwellIds.h"
#include "panel/SearchView.h"
#include "panel/StashwellBand.h"
#include "platform/paths/Directories.h"

namespace stashwell {

namespace {

// Control ids, as the panel's commands and its layout know them.
enum ControlId {
  // An id in the layout table also needs a case in Control, since building and allocating use the
  // returned pointer without a test.
  kLabel = 135,
  kLink = 136,
  kGo = 137,
  kTree = 138,
  kShow = 139,
  kGoto = 140,
  kExport = 141,
  kSearch = 142,
  kResults = 143
};

// The dark rules name two classes on the panel itself, so they outrank the light ones whatever
// their order. No rule sets the colour of .link-label: FollowTheme reads the theme's text colour
// from that label, and a fixed colour there would defeat it.
constexpr char kPanelCss[] = R"css(
.stashwell-panel { background-color: rgb(213, 228, 242); }
.stashwell-panel .link-label { font-family: Cambria, serif; font-size: 14px; font-weight: 400; }
.stashwell-panel .go-button image { color: #1e9c3a; }
.stashwell-panel button { padding-left: 6px; padding-right: 6px; }
.stashwell-panel .collection-tree { background-color: white; border: 1px solid #8fa7c0; }
.stashwell-panel .message-line { color: #8a1c00; }
.stashwell-panel.stashwell-dark .message-line { color: #ffb199; }
/* A dark theme draws light text: the panel then takes dark colours of the same hue. */
.stashwell-panel.stashwell-dark { background-color: rgb(34, 46, 60); }
.stashwell-panel.stashwell-dark .go-button image { color: #5ccf76; }
.stashwell-panel.stashwell-dark .collection-tree { background-color: @theme_base_color; border-color: #4a6078; }
)css";

// The panel's colours and label font, once per display.
void InstallPanelCss(const Glib::RefPtr<Gdk::Display>& display) {
  // The flag is shared by all panels, so a second panel does not add the same rules again. A call
  // without a display leaves it false, and a later call can still install them.
  static bool installed = false;
  if (installed || !display) return;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(kPanelCss);
  Gtk::StyleContext::add_provider_for_display(display, provider,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  installed = true;
}

bool IsEnterKey(guint key) {
  return key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
}

bool IsOneOf(guint key, std::initializer_list<guint> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The keypad's movement keys have key values of their own and must be listed beside the main ones.
bool IsMovementKey(guint key) {
  return IsOneOf(key, {GDK_KEY_Left, GDK_KEY_Right, GDK_KEY_Up, GDK_KEY_Down, GDK_KEY_Home,
                       GDK_KEY_End, GDK_KEY_Page_Up, GDK_KEY_Page_Down, GDK_KEY_KP_Left,
                       GDK_KEY_KP_Right, GDK_KEY_KP_Up, GDK_KEY_KP_Down, GDK_KEY_KP_Home,
                       GDK_KEY_KP_End, GDK_KEY_KP_Page_Up, GDK_KEY_KP_Page_Down});
}

bool IsSpaceKey(guint key) { return key == GDK_KEY_space || key == GDK_KEY_KP_Space; }

// What a text field does with Ctrl: select all, copy, cut, paste, undo, redo, move and delete by
// words.
bool IsCtrlEditingKey(guint key) {
  // The letters are listed in lower case only; UsesKey folds the key first, so Caps Lock makes no
  // difference.
  return IsMovementKey(key) ||
         IsOneOf(key, {GDK_KEY_a, GDK_KEY_c, GDK_KEY_v, GDK_KEY_x, GDK_KEY_z, GDK_KEY_y,
                       GDK_KEY_Insert, GDK_KEY_KP_Insert, GDK_KEY_BackSpace, GDK_KEY_Delete,
                       GDK_KEY_KP_Delete});
}

// The tree's own keys without Ctrl: moving, Space, F2 (rename), Delete, the menu key and
// Shift+F10 (its menu), and opening and closing folders.
bool IsTreeKey(guint key, bool shift) {
  return IsMovementKey(key) || IsSpaceKey(key) || (shift && key == GDK_KEY_F10) ||
         IsOneOf(key, {GDK_KEY_F2, GDK_KEY_Delete, GDK_KEY_KP_Delete, GDK_KEY_Menu, GDK_KEY_plus,
                       GDK_KEY_minus, GDK_KEY_asterisk, GDK_KEY_KP_Add, GDK_KEY_KP_Subtract,
                       GDK_KEY_KP_Multiply});
}

}  // namespace

// Where a control sits when the panel has its template size, and which of its edges follow the
// panel's growth: edges marked true move by the change in width (left/right) or height
// (top/bottom). The panel enforces no minimum: a small panel lets its controls overlap.
struct CStashwellDlg::Placement {
  // Coordinates are in template pixels, before scaling. An edge pair with just the far edge moving
  // makes a control grow; with both moving it keeps its size and shifts.
  int id;
  int x, y, width, height;
  bool leftMoves, rightMoves, topMoves, bottomMoves;
};

const std::vector<CStashwellDlg::Placement>& CStashwellDlg::Layout() {
  // When the panel widens, kLink grows and kGo shifts with it, so the gap from 199 to 205 stays.
  // In the bottom row kGoto takes the extra width while kExport keeps its 106. Extra height goes
  // to the tree alone, as the buttons below move both their edges. kTree and kResults share one
  // rectangle because the search view shows one of them at a time.
  static const std::vector<Placement> layout = {
      {kLabel, 12, 10, 129, 18, false, false, false, false},
      {kLink, 9, 30, 190, 34, false, true, false, false},
      {kGo, 205, 30, 36, 34, true, true, false, false},
      {kSearch, 9, 70, 232, 34, false, true, false, false},
      {kTree, 9, 108, 232, 212, false, true, false, true},
      {kResults, 9, 108, 232, 212, false, true, false, true},
      {kShow, 9, 326, 232, 34, false, true, true, true},
      {kGoto, 9, 364, 122, 34, false, true, true, true},
      {kExport, 135, 364, 106, 34, true, true, true, true},
  };
  return layout;
}

// The import runs before Create sets up the tree. The type name passed to ObjectBase gives the
// class a GType of its own, which gtkmm needs to call the overridden measuring and allocating
// functions.
CStashwellDlg::CStashwellDlg() : Glib::ObjectBase("StashwellDlg") {
  ImportFavoritesOnFirstRun(GetCollectionStore());
}

CStashwellDlg::~CStashwellDlg() {
  // The controls are members attached with set_parent, and GTK wants such children detached before
  // their parent goes away. The flag also guards search_, which is null until BuildControls has
  // run.
  if (created_) {
    for (Gtk::Widget* child :
         {static_cast<Gtk::Widget*>(&label_), static_cast<Gtk::Widget*>(&link_),
          static_cast<Gtk::Widget*>(&go_), static_cast<Gtk::Widget*>(&tree_),
          static_cast<Gtk::Widget*>(&show_), static_cast<Gtk::Widget*>(&goto_),
          static_cast<Gtk::Widget*>(&export_), static_cast<Gtk::Widget*>(&search_->Entry()),
          static_cast<Gtk::Widget*>(&search_->Results()), static_cast<Gtk::Widget*>(&message_)}) {
      child->unparent();
    }
  }
}

bool CStashwellDlg::Create() {
  if (created_) return true;
  // Set before any work, so a repeated call returns at once and cannot give the controls a parent
  // twice.
  created_ = true;
  set_visible(false);
  BuildControls();
  ConnectSignals();
  // The tree gets its owner before it is filled, so the link is in place while InitTree runs.
  tree_.SetOwner(this);
  tree_.InitTree();
  FocusTree();
  // Without it the page side is not loaded and other processes are not told of changes; stderr
  // alone is out of sight for a reader who started the browser from the desktop.
  ShowMessageLine(RuntimeDirectoryProblem());
  return true;
}

void CStashwellDlg::BuildControls() {
  add_css_class("stashwell-panel");
  // The panel fills the explorer-bar area; the layout rule then spreads the controls over it.
  set_hexpand(true);
  set_vexpand(true);
  set_overflow(Gtk::Overflow::HIDDEN);
  InstallPanelCss(get_display());
  label_.set_text("Link Address:");
  label_.set_xalign(0);
  label_.add_css_class("link-label");
  link_.set_hexpand(false);
  go_.set_icon_name("go-next-symbolic");
  go_.add_css_class("flat");
  go_.add_css_class("go-button");
  go_.set_tooltip_text("Go");
  tree_.add_css_class("collection-tree");
  show_.set_label("Show Snapshot");
  goto_.set_label("Goto Html File");
  export_.set_label("Export Html");
  // Has to exist before the loop below, because Control reaches through search_ for the entry and
  // the results.
  search_ = std::make_unique<CSearchView>(tree_);
  for (const Placement& place : Layout()) Control(place.id)->set_parent(*this);
  message_.add_css_class("message-line");
  message_.set_wrap(true);
  message_.set_xalign(0);
  message_.set_selectable(true);
  message_.set_visible(false);
  // The message line is not in the layout table, so it is attached here and placed separately
  // during allocation.
  message_.set_parent(*this);
  DescribeForAssistiveTechnology();
}

void CStashwellDlg::DescribeForAssistiveTechnology() {
  // The GTK call takes property and value pairs up to the closing -1; leaving that out would make
  // it read past its arguments.
  auto label = [](Gtk::Widget& widget, const char* text, const char* description) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   text, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description, -1);
  };
  label(*this, "Stashwell Assistant", "Your collection of saved pages and links");
  label(link_, "Link Address", "The address to open; a click on an entry shows its address");
  label(go_, "Go", "Open the link address in this window");
  label(tree_.View(), "Collection", "Folders, saved pages and links");
  label(show_, "Show Snapshot", "Open the selected saved page's snapshot");
  label(goto_, "Goto Html File", "Show the selected saved page's file in the file manager");
  label(export_, "Export Html", "Save a copy of the selected saved page's snapshot");
}

void CStashwellDlg::ConnectSignals() {
  go_.signal_clicked().connect(sigc::mem_fun(*this, &CStashwellDlg::OnGo));
  show_.signal_clicked().connect(sigc::mem_fun(tree_, &CTreeCtrl::ShowSnapshot));
  goto_.signal_clicked().connect(sigc::mem_fun(tree_, &CTreeCtrl::GotoHtmlFile));
  export_.signal_clicked().connect(sigc::mem_fun(tree_, &CTreeCtrl::ExportHtml));
  auto keys = Gtk::EventControllerKey::create();
  // In the capture phase the panel gets a key before the focused control, which is what lets
  // Ctrl+F work from anywhere inside it.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(sigc::mem_fun(*this, &CStashwellDlg::OnKeyPressed), false);
  add_controller(keys);
  // This controller reports the focus entering the panel from outside; moves between its own
  // controls do not raise it again.
  auto focus = Gtk::EventControllerFocus::create();
  focus->signal_enter().connect(sigc::mem_fun(*this, &CStashwellDlg::OnFocusEnter));
  add_controller(focus);
  signal_map().connect(sigc::mem_fun(*this, &CStashwellDlg::TellLoadProblemOnce));
  // Built hidden, outside any window, the tree could not take the focus at creation: it takes
  // it each time the panel comes on screen, so that the arrows work at once.
  signal_map().connect(sigc::mem_fun(*this, &CStashwellDlg::FocusTree));
  signal_realize().connect(sigc::mem_fun(*this, &CStashwellDlg::FollowTheme));
  auto settings = Gtk::Settings::get_default();
  if (settings) {
    // The settings object outlives the panel. The slot is bound to a trackable object, so sigc
    // drops the connection when the panel is destroyed.
    settings->property_gtk_theme_name().signal_changed().connect(
        sigc::mem_fun(*this, &CStashwellDlg::FollowTheme));
    settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(
        sigc::mem_fun(*this, &CStashwellDlg::FollowTheme));
  }
}

void CStashwellDlg::FollowTheme() {
  // The theme's text colour tells a dark theme: light text on the fixed light colours could not
  // be read.
  const Gdk::RGBA text = label_.get_style_context()->get_color();
  // A weighted brightness from 0 to 1: white text gives 1 and selects the dark colours, while grey
  // text at 0.2 in each channel gives 0.2 and keeps the light ones.
  const double lightness =
      0.2126 * text.get_red() + 0.7152 * text.get_green() + 0.0722 * text.get_blue();
  if (lightness > 0.5)
    add_css_class("stashwell-dark");
  else
    remove_css_class("stashwell-dark");
}

void CStashwellDlg::TellLoadProblemOnce() {
  // stderr is out of sight for a reader who started the browser from the desktop.
  static bool told = false;
  const std::string& problem = GetCollectionStore().LoadProblem();
  // The flag is static, so one warning serves all panels of the process. It is set only when there
  // is a problem to tell.
  if (told || problem.empty()) return;
  told = true;
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  auto* dialog = window != nullptr
                     ? new Gtk::MessageDialog(*window, "Your collection file could not be read.",
                                              false, Gtk::MessageType::WARNING,
                                              Gtk::ButtonsType::OK, true)
                     : new Gtk::MessageDialog("Your collection file could not be read.", false,
                                              Gtk::MessageType::WARNING, Gtk::ButtonsType::OK);
  dialog->set_secondary_text(problem);
  // Nothing else holds the dialog, so it deletes itself on the user's answer.
  dialog->signal_response().connect([dialog](int) { delete dialog; });
  dialog->present();
}

Gtk::Widget* CStashwellDlg::Control(int id) {
  switch (id) {
    case kLabel:
      return &label_;
    case kLink:
      return &link_;
    case kGo:
      return &go_;
    case kTree:
      return &tree_;
    case kShow:
      return &show_;
    case kGoto:
      return &goto_;
    case kExport:
      return &export_;
    case kSearch:
      return &search_->Entry();
    case kResults:
      return &search_->Results();
    default:
      return nullptr;
  }
}

// Tells GTK not to trade width for height; measure_vfunc accordingly ignores the size it is
// offered.
Gtk::SizeRequestMode CStashwellDlg::get_request_mode_vfunc() const {
  return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void CStashwellDlg::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                  int& minimumBaseline, int& naturalBaseline) const {
  // A zero minimum lets the host make the panel as small as it likes.
  minimum = 0;
  const Growth growth = TemplateGrowth();
  const int width = Scaled(kTemplateWidth, growth.x);
  // The message's height is taken at the template's natural width. Allocation computes it again
  // for the real width, where the text may wrap differently.
  natural = orientation == Gtk::Orientation::HORIZONTAL
                ? width
                : Scaled(kTemplateHeight, growth.y) + MessageLineHeight(width);
  minimumBaseline = naturalBaseline = -1;
}

// Measuring and allocating both round here, so they agree on the template's size: 232 at a factor
// of 1.25 is 290.
int CStashwellDlg::Scaled(int length, double factor) {
  return static_cast<int>(std::lround(length * factor));
}

CStashwellDlg::Growth CStashwellDlg::TemplateGrowth() const {
  // A larger text scale or font makes the controls need more than their rectangles: the whole
  // template grows by the largest shortfall, in each direction, so that the controls keep their
  // places relative to each other. In the default theme every control fits and nothing moves.
  Growth growth;
  auto& self = const_cast<CStashwellDlg&>(*this);
  for (const Placement& place : Layout()) {
    Gtk::Widget* child = self.Control(place.id);
    // Hidden controls do not count, so the result list cannot enlarge the panel while the tree is
    // shown.
    if (child == nullptr || !child->get_visible()) continue;
    int minWidth = 0, minHeight = 0, ignored = 0;
    child->measure(Gtk::Orientation::HORIZONTAL, -1, minWidth, ignored, ignored, ignored);
    child->measure(Gtk::Orientation::VERTICAL, -1, minHeight, ignored, ignored, ignored);
    // The largest ratio wins. If kGoto needs 183 pixels for its 122, the factor is 1.5 and every
    // horizontal measure of the template grows by half; the vertical factor is found on its own.
    growth.x = std::max(growth.x, static_cast<double>(minWidth) / place.width);
    growth.y = std::max(growth.y, static_cast<double>(minHeight) / place.height);
  }
  return growth;
}

void CStashwellDlg::ShowMessageLine(const std::string& text) {
  message_.set_text(text);
  message_.set_visible(!text.empty());
  // The line adds to the natural height, so showing or hiding it calls for a new layout.
  queue_resize();
}

int CStashwellDlg::MessageLineHeight(int width) const {
  if (!message_.get_visible()) return 0;
  int minimum = 0, natural = 0, ignored = 0;
  // 18 is the 9 pixel margin on both sides. The lower bound of 1 matters in a very narrow panel,
  // where a negative width would not describe a real one.
  message_.measure(Gtk::Orientation::VERTICAL, std::max(width - 18, 1), minimum, natural, ignored,
                   ignored);
  // Includes a gap of 6 below the text: a text 20 high takes 26, and allocation hands the label 26
  // - 6 = 20.
  return natural + 6;
}

void CStashwellDlg::size_allocate_vfunc(int width, int fullHeight, int) {
  // The message line takes a strip at the bottom; the controls spread over the rest.
  const int line = MessageLineHeight(width);
  const int height = fullHeight - line;
  if (line > 0)
    message_.size_allocate(Gtk::Allocation(9, height, std::max(width - 18, 1), line - 6), -1);
  const Growth growth = TemplateGrowth();
  // Negative when the panel is smaller than the scaled template; the moving edges then go left or
  // up, and controls may overlap.
  const int dx = width - Scaled(kTemplateWidth, growth.x);
  const int dy = height - Scaled(kTemplateHeight, growth.y);
  for (const Placement& place : Layout()) {
    Gtk::Widget* child = Control(place.id);
    // At factor 1 and 50 pixels more width, kLink goes from 9..199 to 9..249 and kGo from 205..241
    // to 255..291. Edges are scaled rather than widths, so two controls that share an edge in the
    // table still share it after rounding.
    int left = Scaled(place.x, growth.x) + (place.leftMoves ? dx : 0);
    int right = Scaled(place.x + place.width, growth.x) + (place.rightMoves ? dx : 0);
    int top = Scaled(place.y, growth.y) + (place.topMoves ? dy : 0);
    int bottom = Scaled(place.y + place.height, growth.y) + (place.bottomMoves ? dy : 0);
    // A child never gets less than it can draw in; it then overlaps its neighbours instead.
    int minWidth = 0, minHeight = 0, ignored = 0;
    child->measure(Gtk::Orientation::HORIZONTAL, -1, minWidth, ignored, ignored, ignored);
    child->measure(Gtk::Orientation::VERTICAL, -1, minHeight, ignored, ignored, ignored);
    Gtk::Allocation box(left, top, std::max(right - left, minWidth),
                        std::max(bottom - top, minHeight));
    child->size_allocate(box, -1);
  }
}

void CStashwellDlg::SetLinkText(const std::string& text) { link_.set_text(text); }

// S_FALSE means there was no browser to ask; otherwise the browser's own result comes back.
int CStashwellDlg::NavigateBrowser(const std::string& url) {
  IWebBrowser2* browser = band_ != nullptr ? band_->browser() : nullptr;
  if (browser == nullptr) return S_FALSE;
  return browser->Navigate(url, nullptr, nullptr, nullptr, nullptr);
}

void CStashwellDlg::CloseBand() {
  IWebBrowser2* browser = band_ != nullptr ? band_->browser() : nullptr;
  if (browser == nullptr) return;
  std::string clsid = GuidToString(CLSID_StashwellBand);
  // The class id is put into lower case in place, with an ASCII conversion that does not depend on
  // the user's locale.
  std::transform(clsid.begin(), clsid.end(), clsid.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  // ShowBrowserBar takes its arguments by pointer, so they need to be named variables. The false
  // asks it to hide the bar, and the size stays empty.
  Variant id(clsid), hide(false), size;
  browser->ShowBrowserBar(&id, &hide, &size);
}

void CStashwellDlg::OnGo() { NavigateBrowser(link_.get_text()); }

// Answers 1 without a browser and 0 when the focus is elsewhere; otherwise the result of the
// navigation.
int CStashwellDlg::OnLinkReturn() {
  if (band_ == nullptr || band_->browser() == nullptr) return 1;
  if (!LinkHasFocus()) return 0;
  return NavigateBrowser(link_.get_text());
}

bool CStashwellDlg::LinkHasFocus() const {
  const Gtk::Widget* focus = FocusInPanel();
  // The focus normally sits on the text widget inside a Gtk::Entry, so comparing with the entry
  // alone would miss it.
  return focus != nullptr && (focus == &link_ || focus->is_ancestor(const_cast<Gtk::Entry&>(link_)));
}

// Null when the panel is in no window, when nothing has the focus, or when the focus lies outside
// the panel.
const Gtk::Widget* CStashwellDlg::FocusInPanel() const {
  const auto* root = get_root();
  const Gtk::Widget* focus = root != nullptr ? root->get_focus() : nullptr;
  if (focus == nullptr || !focus->is_ancestor(const_cast<CStashwellDlg&>(*this))) return nullptr;
  return focus;
}

// 1 means the key is used up, 0 that it goes on. A name being edited in the tree comes first, so
// Enter finishes the renaming and does not navigate. Enter on the tree outside an edit returns 0
// and reaches the tree itself.
int CStashwellDlg::PreTranslateKey(const MSG& message) {
  if (!IsEnterKey(message.keyval)) return 0;
  if (tree_.IsEditingLabel()) {
    tree_.CommitLabelEdit();
    return 1;
  }
  if (!LinkHasFocus()) return 0;
  OnLinkReturn();
  return 1;
}

// Only answers and handles nothing; the band turns the answer into S_OK or S_FALSE for the
// browser. The tests run from keys that do not depend on the focus to those that do. In the link
// field Ctrl+A is kept while Ctrl+L and F5 are left to the browser.
bool CStashwellDlg::UsesKey(const MSG& message) const {
  const auto state = static_cast<GdkModifierType>(message.modifiers);
  // Alt opens menus and goes back and forward; those and Tab are the browser's.
  if ((state & (GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK)) != 0) return false;
  const bool ctrl = (state & GDK_CONTROL_MASK) != 0;
  const bool shift = (state & GDK_SHIFT_MASK) != 0;
  // Folding to lower case lets Ctrl+Shift+F and Caps Lock match the same letters.
  const guint key = gdk_keyval_to_lower(message.keyval);
  if (IsOneOf(key, {GDK_KEY_Tab, GDK_KEY_ISO_Left_Tab, GDK_KEY_KP_Tab})) return false;
  if (IsEnterKey(key) || key == GDK_KEY_Escape) return true;
  if (ctrl && key == GDK_KEY_f) return true;
  const Gtk::Widget* focus = FocusInPanel();
  if (focus == nullptr) return false;
  auto* widget = const_cast<GtkWidget*>(focus->gobj());
  // Tested before the tree, so a text field inside the tree or the results follows the rules for
  // typing, where plain letters belong to the field.
  if (GTK_IS_EDITABLE(widget)) {
    const bool functionKey = key >= GDK_KEY_F1 && key <= GDK_KEY_F35;
    return ctrl ? IsCtrlEditingKey(key) : !functionKey;
  }
  const bool inList =
      focus == &tree_ || focus->is_ancestor(const_cast<CTreeCtrl&>(tree_)) ||
      focus->is_ancestor(search_->Results());
  // Without Ctrl the lists keep movement and their command keys; with it just movement and Space,
  // so Ctrl+C here is the browser's.
  if (inList) return ctrl ? IsMovementKey(key) || IsSpaceKey(key) : IsTreeKey(key, shift);
  if (GTK_IS_BUTTON(widget)) return !ctrl && IsSpaceKey(key);
  return false;
}

bool CStashwellDlg::OnKeyPressed(guint keyval, guint keycode, Gdk::ModifierType state) {
  // Search goes first: Enter with the focus in the search opens a match and does not reach
  // PreTranslateKey. Returning true stops the key before the focused control gets it.
  if (OnSearchKey(keyval, state) || LeaveTreeOnTab(keyval, state)) return true;
  MSG message;
  auto* root = get_root();
  message.hwnd = HwndFromWidget(
      root != nullptr && root->get_focus() != nullptr ? root->get_focus()->gobj() : nullptr);
  message.message = WM_KEYDOWN;
  message.keyval = keyval;
  message.keycode = keycode;
  message.modifiers = static_cast<UINT>(state);
  return PreTranslateKey(message) == 1;
}

// Tab moves the focus straight out of the tree: forward to the Show Snapshot button, backward to
// the search entry. With Ctrl or Alt held it is left alone.
bool CStashwellDlg::LeaveTreeOnTab(guint keyval, Gdk::ModifierType state) {
  if (!IsOneOf(keyval, {GDK_KEY_Tab, GDK_KEY_ISO_Left_Tab, GDK_KEY_KP_Tab})) return false;
  if ((state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK)) !=
      Gdk::ModifierType{})
    return false;
  const Gtk::Widget* focus = FocusInPanel();
  if (focus == nullptr || !(focus == &tree_ || focus->is_ancestor(tree_))) return false;
  // Shift+Tab may arrive as its own key value or as Tab with the Shift flag, so both forms are
  // accepted.
  const bool backward = keyval == GDK_KEY_ISO_Left_Tab ||
                        (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
  if (backward)
    search_->Entry().grab_focus();
  else
    show_.grab_focus();
  return true;
}

// Ctrl+F works wherever the focus is in the panel, while Enter and Escape are taken only from the
// search entry or its results. Enter is used up even when there is no match to open.
bool CStashwellDlg::OnSearchKey(guint keyval, Gdk::ModifierType state) {
  if ((state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK &&
      (keyval == GDK_KEY_f || keyval == GDK_KEY_F)) {
    search_->FocusEntry();
    return true;
  }
  if (!search_->HasFocus()) return false;
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter) {
    search_->OpenSelected();
    return true;
  }
  if (keyval == GDK_KEY_Escape) {
    search_->Clear();
    return true;
  }
  return false;
}

void CStashwellDlg::OnFocusEnter() {
  // band_ is set after Create, which already asks for the focus, so it can still be null here.
  if (band_ != nullptr) band_->OnPanelFocus();
}

bool CStashwellDlg::HasFocusInControls() const {
  auto* root = const_cast<CStashwellDlg*>(this)->get_root();
  const Gtk::Widget* focus = root != nullptr ? root->get_focus() : nullptr;
  if (focus == nullptr) return false;
  for (const Gtk::Widget* control :
       {static_cast<const Gtk::Widget*>(&link_), static_cast<const Gtk::Widget*>(&go_),
        static_cast<const Gtk::Widget*>(&tree_), static_cast<const Gtk::Widget*>(&show_),
        static_cast<const Gtk::Widget*>(&goto_), static_cast<const Gtk::Widget*>(&export_),
        static_cast<const Gtk::Widget*>(&search_->Entry()),
        static_cast<const Gtk::Widget*>(&search_->Results())}) {
    // Accepts a control itself or anything inside it, as the entries and the tree hold the focus
    // in an inner widget.
    if (focus == control || focus->is_ancestor(*const_cast<Gtk::Widget*>(control))) return true;
  }
  return false;
}

// Focuses the view inside the tree control, the widget that is also described to assistive
// technology.
void CStashwellDlg::FocusTree() { tree_.View().grab_focus(); }

// The band calls this on closing, while the dialog and its tree still exist.
void CStashwellDlg::SaveSelection() { tree_.SaveSelection(); }

}  // namespace stashwell
