#pragma once
// One browser window: navigation bar, toolbar-band area above the page, explorer-bar area at the
// left, the web view, load progress in the address entry, the page title as window title.

#include <gtkmm.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <vector>

#include "host/ProblemBanner.h"

namespace stashwell::host {

class BrowserWindow : public Gtk::ApplicationWindow {
 public:
  // A window around a new web view of `view` (the window takes ownership of the floating view).
  BrowserWindow(Gtk::Application& app, WebKitWebView* view);
  ~BrowserWindow() override;

  // Loads an address as it stands (already normalised); script addresses are refused with a message.
  void Load(const std::string& address);
  WebKitWebView* webView() const { return view_; }

  // Where bands go: horizontal bands stack above the page, explorer bars sit left of it.
  Gtk::Box& toolbarArea() { return toolbarArea_; }
  Gtk::Box& explorerArea() { return explorerArea_; }
  // Shows the explorer-bar pane with `width` when `visible`, else hides it. While shown, every
  // width the user drags the divider to goes through `constrain` (may be null).
  void ShowExplorerArea(bool visible, int width, std::function<int(int)> constrain);
  // A button in the navigation bar, after the address entry, with an icon from a file or the
  // icon theme (either may be empty).
  Gtk::Button& AddExtensionButton(const std::string& label, const std::string& iconFile,
                                  const std::string& iconName);

  // For tests and the add-on layer: the parts of the window.
  Gtk::Entry& addressEntry() { return address_; }
  const std::vector<Gtk::Button*>& extensionButtons() const { return buttons_; }
  bool explorerAreaShown() const { return explorerArea_.get_visible(); }
  int explorerWidth() const { return paned_.get_position(); }
  // Moves the divider of the explorer-bar pane, as the user's dragging does.
  void MoveExplorerDivider(int width) { paned_.set_position(width); }

  // Key presses go here before the window's own shortcuts; answering true skips the shortcuts (the
  // key still travels on to the focused widget).
  std::function<bool(guint keyval, guint keycode, Gdk::ModifierType state)> onKeyFirst;
  // What the window does with a key press that reaches it: the add-ons' look first, then the
  // window's own shortcuts. True when a shortcut ran.
  bool HandleKeyPress(guint keyval, guint keycode, Gdk::ModifierType state);
  // A shortcut of the add-ons' own, asked before the window's; true when it ran.
  std::function<bool(guint keyval, Gdk::ModifierType state)> onExtraShortcut;
  // Runs once, when the window is about to close (before any widget is torn down).
  std::function<void()> onClosing;
  // Asked when the window is asked to close; answering true keeps it open (a question went up,
  // whose answer closes it with CloseWithoutAsking).
  std::function<bool()> holdClose;
  // Closes the window without asking holdClose.
  void CloseWithoutAsking();

  // The problem an add-on says stands (empty: none), shown in the banner above the page.
  void ShowStandingProblem(const std::string& text) { problemBanner_.Show(text); }
  const std::string& standingProblem() const { return problemBanner_.text(); }
  ProblemBanner& problemBanner() { return problemBanner_; }

 private:
  void BuildNavigationBar();
  void BuildActions();
  void ConnectView();
  bool OnOwnShortcut(guint keyval, Gdk::ModifierType state);
  // Every key press on its way to the focused widget: HandleKeyPress, except for a Tab the page
  // used to give the focus away.
  bool OnKeyEvent(Gtk::EventControllerKey& keys, guint keyval, guint keycode,
                  Gdk::ModifierType state);
  void OnAddressActivated();
  // Says on stderr and in a message window that `address` is not opened.
  void TellAddressRefused(const std::string& address);
  void UpdateNavigationState();
  void UpdateTitle();
  void UpdateAddress();
  void UpdateProgress();
  bool OnCloseRequest();
  void OnDividerMoved();

  static void KeepFocusOutOfViewHelpers(GtkWidget* view, gpointer);
  static void OnViewNotify(GObject*, GParamSpec*, gpointer self);
  static void OnHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                               gpointer self);

  WebKitWebView* view_ = nullptr;
  Gtk::Box root_{Gtk::Orientation::VERTICAL};
  Gtk::Box navigationBar_{Gtk::Orientation::HORIZONTAL};
  ProblemBanner problemBanner_;
  Gtk::Button back_, forward_, reload_;
  Gtk::Entry address_;
  Gtk::Box extensionButtons_{Gtk::Orientation::HORIZONTAL};
  Gtk::Box toolbarArea_{Gtk::Orientation::VERTICAL};
  Gtk::Paned paned_{Gtk::Orientation::HORIZONTAL};
  Gtk::Box explorerArea_{Gtk::Orientation::VERTICAL};
  std::vector<Gtk::Button*> buttons_;
  std::function<int(int)> constrainExplorer_;
  bool closing_ = false;
  bool closeUnasked_ = false;
  // When the latest Tab pressed in the page was pressed, to know it when the page hands it back.
  guint32 pageTabTime_ = 0;
};

}  // namespace stashwell::host
