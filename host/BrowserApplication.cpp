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
  return Glib::make_refptr_for_instance<BrowserApplication>(new BrowserApplication());
}

BrowserApplication::BrowserApplication()
    : Gtk::Application("org.stashwell.Browser", Gio::Application::Flags::NON_UNIQUE |
                                                    Gio::Application::Flags::HANDLES_COMMAND_LINE) {
}

BrowserApplication::~BrowserApplication() = default;

void BrowserApplication::on_startup() {
  Gtk::Application::on_startup();
  addons_ = std::make_unique<AddonHost>();
  session_ = std::make_unique<WebSession>(addons_->catalog().pageModules);
  add_action("new-window", [this] { OpenWindow("about:blank"); });
  add_action("quit", [this] {
    for (auto* window : std::vector<BrowserWindow*>(windows_)) window->close();
  });
  BuildMenus();
  // A logout, a service stop or Ctrl+C ends the browser through the same shutdown as File > Quit,
  // which writes the collection, rather than the default of dying on the spot.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &OnQuitSignal, this);
}

gboolean BrowserApplication::OnQuitSignal(gpointer self) {
  auto* app = static_cast<BrowserApplication*>(self);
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
  for (int i = 1; i < argc; ++i) OpenWindow(NormalizeAddress(argv[i], cwd));
  g_strfreev(argv);
  if (windows_.empty()) OpenWindow("about:blank");
  return 0;
}

BrowserWindow* BrowserApplication::OpenWindow(const std::string& address, WebKitWebView* related) {
  auto* window = new BrowserWindow(*this, session_->CreateView(related));
  windows_.push_back(window);
  window->signal_hide().connect([this, window] { OnWindowHidden(window); });
  g_signal_connect(window->webView(), "create", G_CALLBACK(&BrowserApplication::OnCreateView),
                   this);
  windowAddons_[window] = std::make_unique<WindowAddons>(*window, *addons_);
  window->present();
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

void BrowserApplication::OnWindowHidden(BrowserWindow* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  g_signal_handlers_disconnect_by_data(window->webView(), this);
  windowAddons_.erase(window);
  delete window;
}

void BrowserApplication::on_shutdown() {
  for (auto* window : std::vector<BrowserWindow*>(windows_)) OnWindowHidden(window);
  if (addons_) addons_->UnloadModules();
  Gtk::Application::on_shutdown();
}

}  // namespace stashwell::host
