#pragma once
// The browser process: one GTK application, never unique (each launch is its own browser
// process), with any number of windows sharing one web session.

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
  // The "Quit anyway?" question while it is up (else null), for tests.
  Gtk::MessageDialog* quitQuestion() const { return question_.get(); }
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
  // File ▸ Quit: every window closes, once the reader agreed while a problem stands.
  void Quit();
  void CloseAllWindows();
  // The last window asked to close while a problem stands is held until the reader answers.
  bool HoldLastWindow(BrowserWindow* window);
  // The problem a window of this process shows; empty when none.
  std::string StandingProblem() const;
  // Asks whether to quit although `problem` stands; `quit` runs when the reader says Quit.
  void AskBeforeQuitting(const std::string& problem, BrowserWindow* over,
                         std::function<void()> quit);
  void DropQuestion();
  // SIGTERM, SIGINT, SIGHUP: every window goes as at Quit (without asking) and the run ends.
  static gboolean OnQuitSignal(gpointer self);
  static WebKitWebView* OnCreateView(WebKitWebView* view, WebKitNavigationAction*, gpointer self);

  std::unique_ptr<AddonHost> addons_;
  std::unique_ptr<WebSession> session_;
  std::vector<BrowserWindow*> windows_;
  std::map<BrowserWindow*, std::unique_ptr<WindowAddons>> windowAddons_;
  std::unique_ptr<Gtk::MessageDialog> question_;
  bool quitting_ = false;
};

}  // namespace stashwell::host
