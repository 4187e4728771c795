/*
 * Runs the process-wide side of the browser: it builds the shared add-ons, web session and menus
 * at startup, opens windows for the command line, the menu or a page, and takes them down again.
 * OpenWindow enters a window in windows_ and windowAddons_; OnWindowHidden removes it from both
 * and deletes it. Quitting, or closing the last window, passes through a question while a problem
 * stands, but signals and shutdown skip it. Loops that take windows down walk a copy of windows_,
 * because each removal changes the vector.
 */
#include "host/BrowserApplication.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <algorithm>

#include <iostream>

#include "host/AddressText.h"
#include "host/BookmarkMenu.h"
#include "host/FormatMenu.h"

namespace stashwell::host {

Glib::RefPtr<BrowserApplication> BrowserApplication::create() {
  // The RefPtr takes over the reference the new object is born with, so none is added here.
  return Glib::make_refptr_for_instance<BrowserApplication>(new BrowserApplication());
}

// With HANDLES_COMMAND_LINE the arguments reach on_command_line rather than the activate or open
// handlers, so the first window is opened there.
BrowserApplication::BrowserApplication()
    : Gtk::Application("org.stashwell.Browser", Gio::Application::Flags::NON_UNIQUE |
                                                    Gio::Application::Flags::HANDLES_COMMAND_LINE) {
}

BrowserApplication::~BrowserApplication() = default;

void BrowserApplication::on_startup() {
  Gtk::Application::on_startup();
  // The add-on host comes first: the session is built from its catalog's page modules, and
  // BuildMenus reads the same catalog for the View menu.
  addons_ = std::make_unique<AddonHost>();
  session_ = std::make_unique<WebSession>(addons_->catalog().pageModules);
  add_action("new-window", [this] { OpenWindow("about:blank"); });
  add_action("quit", [this] { Quit(); });
  BuildMenus();
  // A logout, a service stop or Ctrl+C ends the browser through the same shutdown as File > Quit,
  // which writes the collection, rather than the default of dying on the spot.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &OnQuitSignal, this);
}

// GLib calls this from the main loop, not from inside the signal itself, so windows can be deleted
// here. The source stays installed; a repeated signal finds windows_ already empty.
gboolean BrowserApplication::OnQuitSignal(gpointer self) {
  auto* app = static_cast<BrowserApplication*>(self);
  // A signal does not wait for the reader: any question still up goes with the windows.
  app->DropQuestion();
  for (auto* window : std::vector<BrowserWindow*>(app->windows_)) app->OnWindowHidden(window);
  app->quit();
  return G_SOURCE_CONTINUE;
}

namespace {

// A menu item that shows its shortcut beside its label. The window handles the keys itself
// (BrowserWindow::OnOwnShortcut), after the bands, so the accelerator is only shown here.
void AppendWithShortcut(const Glib::RefPtr<Gio::Menu>& menu, const char* label, const char* action,
                        const char* accel) {
  auto item = Gio::MenuItem::create(label, action);
  item->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(accel));
  menu->append_item(item);
}

}  // namespace

// The prefix decides who answers an item: "app." actions belong to the application, "win." actions
// to the window showing the menu.
void BrowserApplication::BuildMenus() {
  auto bar = Gio::Menu::create();
  auto file = Gio::Menu::create();
  AppendWithShortcut(file, "New Window", "app.new-window", "<Control>n");
  AppendWithShortcut(file, "Close Window", "win.close", "<Control>w");
  AddBookmarkMenuItems(*this, file);
  AppendWithShortcut(file, "Quit", "app.quit", "<Control>q");
  bar->append_submenu("File", file);
  auto go = Gio::Menu::create();
  AppendWithShortcut(go, "Back", "win.back", "<Alt>Left");
  AppendWithShortcut(go, "Forward", "win.forward", "<Alt>Right");
  AppendWithShortcut(go, "Reload", "win.reload-or-stop", "<Control>r");
  AppendWithShortcut(go, "Address", "win.focus-address", "<Control>l");
  bar->append_submenu("Go", go);
  bar->append_submenu("View", BandMenu(addons_->catalog()));
  bar->append_submenu("Format", FormatMenu());
  set_menubar(bar);
}

int BrowserApplication::on_command_line(
    const Glib::RefPtr<Gio::ApplicationCommandLine>& command_line) {
  int argc = 0;
  char** argv = command_line->get_arguments(argc);
  std::string cwd = command_line->get_cwd();
  // Starts at 1 because argv[0] is the program name. Every further argument gets its own window,
  // so two addresses open two windows.
  for (int i = 1; i < argc; ++i) OpenWindow(NormalizeAddress(argv[i], cwd));
  g_strfreev(argv);
  if (windows_.empty()) OpenWindow("about:blank");
  return 0;
}

// The window is registered and its handlers connected before it is presented, and its add-ons
// exist before Load, so they are in place when the first navigation begins.
BrowserWindow* BrowserApplication::OpenWindow(const std::string& address, WebKitWebView* related) {
  auto* window = new BrowserWindow(*this, session_->CreateView(related));
  windows_.push_back(window);
  window->signal_hide().connect([this, window] { OnWindowHidden(window); });
  window->holdClose = [this, window] { return HoldLastWindow(window); };
  g_signal_connect(window->webView(), "create", G_CALLBACK(&BrowserApplication::OnCreateView),
                   this);
  windowAddons_[window] = std::make_unique<WindowAddons>(*window, *addons_);
  window->present();
  // Empty when OnCreateView asks for the window, since WebKit then loads the page itself.
  if (!address.empty()) window->Load(address);
  return window;
}

// A page opens a window (window.open, a link with a target): a new browser window whose view
// shares the opener's web process; WebKit loads the page into it.
WebKitWebView* BrowserApplication::OnCreateView(WebKitWebView* view, WebKitNavigationAction*,
                                                gpointer self) {
  return static_cast<BrowserApplication*>(self)->OpenWindow("", view)->webView();
}

WindowAddons* BrowserApplication::AddonsOf(BrowserWindow* window) const {
  auto it = windowAddons_.find(window);
  return it != windowAddons_.end() ? it->second.get() : nullptr;
}

// The add-ons were built on the window, so they are destroyed before it, and the "create" handler
// is disconnected while the web view still exists. The pointer is invalid once this returns.
void BrowserApplication::OnWindowHidden(BrowserWindow* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  g_signal_handlers_disconnect_by_data(window->webView(), this);
  windowAddons_.erase(window);
  delete window;
}

void BrowserApplication::Quit() {
  const std::string problem = StandingProblem();
  if (problem.empty()) return CloseAllWindows();
  // The question goes over the active window, or over the first one if none is active. With A, B
  // and C open and B active, A is taken first, B replaces it, and C leaves B in place.
  BrowserWindow* over = nullptr;
  for (auto* window : windows_)
    if (window->is_active() || over == nullptr) over = window;
  AskBeforeQuitting(problem, over, [this] { CloseAllWindows(); });
}

// Setting quitting_ first makes HoldLastWindow let the final window go, so the reader is not asked
// a second time.
void BrowserApplication::CloseAllWindows() {
  quitting_ = true;
  for (auto* window : std::vector<BrowserWindow*>(windows_)) window->close();
}

// True keeps the window open. With two windows open the first to close is let through even while a
// problem stands; only the one that remains is held.
bool BrowserApplication::HoldLastWindow(BrowserWindow* window) {
  if (quitting_ || windows_.size() != 1 || window->standingProblem().empty()) return false;
  AskBeforeQuitting(window->standingProblem(), window, [window] { window->CloseWithoutAsking(); });
  return true;
}

std::string BrowserApplication::StandingProblem() const {
  for (auto* window : windows_)
    if (!window->standingProblem().empty()) return window->standingProblem();
  return {};
}

// One question at a time: if one is already up it is only brought forward, and the action given
// with the first request stays in force.
void BrowserApplication::AskBeforeQuitting(const std::string& problem, BrowserWindow* over,
                                           std::function<void()> quit) {
  if (question_) return question_->present();
  question_ = over != nullptr
                  ? std::make_unique<Gtk::MessageDialog>(
                        *over, "The collection cannot be written. Quit anyway?", false,
                        Gtk::MessageType::WARNING, Gtk::ButtonsType::NONE, true)
                  : std::make_unique<Gtk::MessageDialog>(
                        "The collection cannot be written. Quit anyway?", false,
                        Gtk::MessageType::WARNING, Gtk::ButtonsType::NONE, true);
  question_->set_secondary_text(problem);
  question_->add_button("_Cancel", Gtk::ResponseType::CANCEL);
  question_->add_button("_Quit", Gtk::ResponseType::ACCEPT);
  question_->set_default_response(Gtk::ResponseType::CANCEL);
  question_->signal_response().connect([this, quit = std::move(quit)](int response) {
    // Hidden at once so the reader sees the answer taken, although the dialog is destroyed only in
    // the idle call.
    question_->set_visible(false);
    // The dialog goes after its own signal, and the windows after it.
    Glib::signal_idle().connect_once([this, quit, response] {
      // Destroying the dialog also destroys its response handler, but this idle call holds its own
      // copy of quit and can still run it.
      DropQuestion();
      // Any other response, including dismissing the dialog, leaves the windows open.
      if (response == Gtk::ResponseType::ACCEPT) quit();
    });
  });
  question_->present();
}

void BrowserApplication::DropQuestion() { question_.reset(); }

// Windows and their add-ons go before the modules are unloaded, so no add-on object outlives the
// code behind it. The addons_ test covers a shutdown where on_startup never made the host.
void BrowserApplication::on_shutdown() {
  DropQuestion();
  for (auto* window : std::vector<BrowserWindow*>(windows_)) OnWindowHidden(window);
  if (addons_) addons_->UnloadModules();
  Gtk::Application::on_shutdown();
}

}  // namespace stashwell::host
