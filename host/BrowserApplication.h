#pragma once
// The browser process: one GTK application, never unique (each launch is its own browser
// process), with any number of windows sharing one web session.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "host/BrowserWindow.h"
#include "host/WebSession.h"

namespace stashwell::host {

class BrowserApplication : public Gtk::Application {
 public:
  static Glib::RefPtr<BrowserApplication> create();
  ~BrowserApplication() override;

  // A new window showing `address` (normalised already); with `related`, the window's view shares
  // that view's web process. The window deletes itself when closed.
  BrowserWindow* OpenWindow(const std::string& address, WebKitWebView* related = nullptr);
  const std::vector<BrowserWindow*>& windows() const { return windows_; }

 protected:
  BrowserApplication();
  void on_startup() override;
  int on_command_line(const Glib::RefPtr<Gio::ApplicationCommandLine>& command_line) override;

 private:
  int OnHandleLocalOptions(const Glib::RefPtr<Glib::VariantDict>& options);
  void OnWindowHidden(BrowserWindow* window);
  void BuildMenus();

  std::unique_ptr<WebSession> session_;
  std::vector<BrowserWindow*> windows_;
};

}  // namespace stashwell::host
