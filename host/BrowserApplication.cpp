#include "host/BrowserApplication.h"

#include <algorithm>
#include <iostream>

#include "host/AddressText.h"

namespace stashwell::host {

Glib::RefPtr<BrowserApplication> BrowserApplication::create() {
  return Glib::make_refptr_for_instance<BrowserApplication>(new BrowserApplication());
}

BrowserApplication::BrowserApplication()
    : Gtk::Application("org.stashwell.Browser",
                       Gio::Application::Flags::NON_UNIQUE | Gio::Application::Flags::HANDLES_COMMAND_LINE) {
  add_main_option_entry(OptionType::BOOL, "register", '\0', "Register the add-on module and exit");
  add_main_option_entry(OptionType::BOOL, "unregister", '\0', "Unregister the add-on module and exit");
  add_main_option_entry(OptionType::FILENAME, "module", '\0',
                        "The add-on module to register or unregister (default: the built-in one)", "PATH");
  signal_handle_local_options().connect(sigc::mem_fun(*this, &BrowserApplication::OnHandleLocalOptions),
                                        false);
}

BrowserApplication::~BrowserApplication() = default;

int BrowserApplication::OnHandleLocalOptions(const Glib::RefPtr<Glib::VariantDict>&) { return -1; }

void BrowserApplication::on_startup() {
  Gtk::Application::on_startup();
  session_ = std::make_unique<WebSession>(std::vector<std::string>{});
  add_action("new-window", [this] { OpenWindow("about:blank"); });
  add_action("quit", [this] {
    for (auto* window : std::vector<BrowserWindow*>(windows_)) window->close();
  });
  BuildMenus();
}

void BrowserApplication::BuildMenus() {
  auto bar = Gio::Menu::create();
  auto file = Gio::Menu::create();
  file->append("New Window", "app.new-window");
  file->append("Close Window", "win.close");
  file->append("Quit", "app.quit");
  bar->append_submenu("File", file);
  auto go = Gio::Menu::create();
  go->append("Back", "win.back");
  go->append("Forward", "win.forward");
  go->append("Reload", "win.reload-or-stop");
  go->append("Address", "win.focus-address");
  bar->append_submenu("Go", go);
  set_menubar(bar);
}

int BrowserApplication::on_command_line(const Glib::RefPtr<Gio::ApplicationCommandLine>& command_line) {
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
  window->present();
  if (!address.empty()) window->Load(address);
  return window;
}

void BrowserApplication::OnWindowHidden(BrowserWindow* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  delete window;
}

}  // namespace stashwell::host
