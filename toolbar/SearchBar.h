#pragma once
// CSearchBar: the Quillo toolbar. A strip of buttons that do not take the keyboard focus (a click
// must leave the page's selection where it is); each click or drop-down menu choice becomes a
// command, emitted as a signal and dispatched by the bar itself: formatting and note boxes to the
// formatting object, saving to the page save engine, the rest to the browser window or the
// desktop's mail handler.

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/DataEngine.h"
#include "markup/CWebTextProcess.h"
#include "platform/com/WebBrowser.h"
#include "toolbar/LinkPrompt.h"
#include "toolbar/OverflowLayout.h"

namespace stashwell {

// Command numbers of the buttons and of the drop-down menu items.
enum ToolbarCommand : int {
  ID_MENU_ABOUT = 100,
  ID_MENU_EMAIL = 101,
  ID_MENU_HELP = 102,
  ID_MENU_UNINSTALL = 103,
  ID_HOME = 114,
  ID_SEPARATOR = 115,
  ID_BOLD = 116,
  ID_BACKCOLOR = 117,
  ID_INFOTIP = 118,
  ID_SHOW_PANEL = 119,
  ID_SAVE_LINK = 120,
  ID_SAVE_PAGE = 121,
  ID_ITALIC = 150,
  ID_UNDERLINE = 151,
  ID_TEXTCOLOR = 152,
  ID_LINK = 159,
  ID_HELPS = 162,
  ID_CLOSE = 163,
};

// Build settings.
const char* HomePageUrl();
const char* SupportMailAddress();
// "mailto:" with the address and a subject, each percent-escaped so neither can add headers,
// recipients or other parts to the message.
std::string BuildMailUri(const std::string& address, const std::string& subject);

class CSearchBar {
 public:
  // Opens `uri` with the desktop's default handler; false with a reason when there is none.
  using UriLauncher = std::function<bool(const std::string& uri, std::string* error)>;
  // Removes the add-on's registration; its status.
  using Unregister = std::function<HRESULT()>;

  CSearchBar();
  ~CSearchBar();
  CSearchBar(const CSearchBar&) = delete;
  CSearchBar& operator=(const CSearchBar&) = delete;

  // The toolbar's widget (the band's window).
  Gtk::Box& widget() { return box_; }

  // Stores the browser window (counted) and hands its web view to the formatting object and the
  // save engine; 0.
  int SetBrowser(IWebBrowser2* browser);
  IWebBrowser2* browser() const { return browser_.get(); }

  // The browser events the band forwards; nothing is done with them. 0.
  int OnDocumentComplete(IDispatch* dispatch, const std::string& url);
  int OnNavigateComplete2(IDispatch* dispatch, const std::string& url);
  int OnBeforeNavigate2(IDispatch* dispatch, const std::string& url, int flags,
                        const std::string& targetFrame, const std::string& headers, bool* cancel);

  // Every button click and menu choice, before the bar dispatches it.
  sigc::signal<void(int)>& signal_command() { return commandSignal_; }
  // Runs a button's or menu item's command as a click does.
  void RunCommand(int command);

  // The button of a command (nullptr for separators and unknown numbers).
  Gtk::Widget* ButtonOf(int command) const;
  // The last message shown to the reader (a save that failed, a command without a browser).
  const std::string& LastMessage() const { return lastMessage_; }
  // The button that offers the commands of the buttons that do not fit, and their labels and
  // commands as it offers them now.
  Gtk::MenuButton& overflowButton() { return overflow_; }
  std::vector<std::pair<std::string, int>> OverflowItems() const;
  // The uninstall question while it is open, else nullptr.
  Gtk::MessageDialog* UninstallQuestion() const { return question_.get(); }
  LinkPrompt& linkPrompt() { return prompt_; }
  // Called when a formatting, note box or save command has finished (for whoever waits on it).
  void SetCommandFinished(std::function<void(int command, bool ok)> finished);

  // Replace the desktop's mail handler and the unregistration (tests, other hosts).
  void SetUriLauncher(UriLauncher launcher) { launcher_ = std::move(launcher); }
  void SetUnregister(Unregister unregister) { unregister_ = std::move(unregister); }

 private:
  void Build();
  // `tooltip` when it says more than the label (the label is the accessible name).
  void AddButton(int command, const char* icon, const char* label, bool showLabel,
                 const char* tooltip = nullptr);
  Gtk::Button* MakeButton(int command, const char* icon, const char* label, bool showLabel);
  void AddSplitButton(int command, const char* icon, const char* label, const char* tooltip,
                      int firstItem, const char* firstLabel, int secondItem,
                      const char* secondLabel);
  void AddSeparator(int width);
  void BuildOverflow();
  void Dispatch(int command);
  // Ctrl+B, Ctrl+I, Ctrl+U and Ctrl+K, on the window the toolbar is in: after the page, so an
  // editable field that uses the key keeps it.
  void WatchShortcuts();
  void StopWatchingShortcuts();
  bool OnShortcut(guint keyval, Gdk::ModifierType state);
  void Navigate(const std::string& url);
  void ShowBar(const CLSID& clsid, bool show);
  void EmailUs();
  void AskUninstall();
  void Finished(int command, bool ok, const std::string& message);
  // What the reader is told when a formatting or note command failed with `status`; "" for none.
  static std::string FailureMessage(int command, page::Status status);
  // Shows `message` to the reader, pointing at the button of `command` when there is one.
  void Tell(const std::string& message, int command = 0);
  // Closes the message after `ms` (by default a few seconds: news of a success, not a failure to
  // act on).
  void HideMessageSoon(unsigned ms = 3000);

  // First: gtkmm's wrappers must be set up before the first widget member (a plain GTK host
  // has not done it).
  bool gtkmmReady_;
  Gtk::Box box_{Gtk::Orientation::HORIZONTAL, 0};
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  std::map<int, Gtk::Widget*> buttons_;
  // Per child of the strip, what the overflow menu offers for it (label, command) when it is left
  // out; separators offer nothing.
  std::map<Gtk::Widget*, std::vector<std::pair<std::string, int>>> offers_;
  Glib::RefPtr<OverflowLayout> layout_;
  Gtk::MenuButton overflow_;
  Gtk::Popover message_;
  Gtk::Label messageLabel_;
  std::unique_ptr<Gtk::MessageDialog> question_;
  sigc::signal<void(int)> commandSignal_;
  ComPtr<IWebBrowser2> browser_;
  LinkPrompt prompt_;
  CWebTextProcess process_{&prompt_};
  CDataEngine engine_;
  UriLauncher launcher_;
  Unregister unregister_;
  std::function<void(int, bool)> finished_;
  Glib::RefPtr<Gtk::EventControllerKey> shortcuts_;
  GtkWidget* shortcutsWindow_ = nullptr;  // where shortcuts_ is added; weak
  std::string lastMessage_;
  sigc::connection hideMessage_;
  // Lets replies that arrive after the bar is gone find out.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace stashwell
