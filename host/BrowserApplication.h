#pragma once
// The browser process: one GTK application, never unique (each launch is its own browser
// process), with any number of windows sharing one web session.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include <map>

#include "host/AddonHost.h"
#include "host/BrowserWindow.h"
#include "host/WebSession.h"
#include "host/WindowAddons.h"

namespace stashwell::host {

class BrowserApplication : public Gtk::Application {
 public:
  static Glib::RefPtr<BrowserApplication> create();
  ~BrowserApplication() override;

  // A new window showing `address` (normalised already); with `related`, the window's view shares
  // that view's web process. The window deletes itself when closed.
  BrowserWindow* OpenWindow(const std::string& address, WebKitWebView* related = nullptr);
  const std::vector<BrowserWindow*>& windows() const { return windows_; }
  // The add-ons of a window of this application (null for a window being torn down).
  WindowAddons* AddonsOf(BrowserWindow* window) const;
  AddonHost& addons() { return *addons_; }

 protected:
  BrowserApplication();
  void on_startup() override;
  void on_shutdown() override;
  int on_command_line(const Glib::RefPtr<Gio::ApplicationCommandLine>& command_line) override;

 private:
  void OnWindowHidden(BrowserWindow* window);
  void BuildMenus();
  // SIGTERM, SIGINT, SIGHUP: every window goes as at Quit (without asking) and the run ends.
  static gboolean OnQuitSignal(gpointer self);
  static WebKitWebView* OnCreateView(WebKitWebView* view, WebKitNavigationAction*, gpointer self);

  std::unique_ptr<AddonHost> addons_;
  std::unique_ptr<WebSession> session_;
  std::vector<BrowserWindow*> windows_;
  std::map<BrowserWindow*, std::unique_ptr<WindowAddons>> windowAddons_;
};

}  // namespace stashwell::host
