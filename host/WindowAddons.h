#pragma once
// The add-ons of one browser window: its browser object, its helper objects (one per registered
// class, sited on the browser), its bands, their View menu actions and toolbar buttons.

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "host/AddonHost.h"
#include "host/BandHost.h"
#include "host/BrowserObject.h"
#include "host/BrowserWindow.h"

namespace stashwell::host {

class WindowAddons {
 public:
  // Creates the browser object, shows the toolbars the user keeps shown, then creates and sites
  // every helper object. Call before the window loads its first page.
  WindowAddons(BrowserWindow& window, AddonHost& addons);
  ~WindowAddons();
  WindowAddons(const WindowAddons&) = delete;
  WindowAddons& operator=(const WindowAddons&) = delete;

  // Takes the add-ons down, once: OnQuit to the sinks, the bands closed, the helper objects
  // unsited and released, the browser object cut off from the window.
  void Close();

  BrowserObject* browser() const { return browser_.get(); }
  BandHost& bands() { return *bands_; }
  size_t helperCount() const { return helpers_.size(); }

 private:
  void AddBandActions();
  void AddButtons();
  void RestoreToolbars();
  void SiteHelpers();
  void OnShownChanged(const CLSID& clsid, bool shown);
  bool CycleBandFocus();

  BrowserWindow& window_;
  AddonHost& addons_;
  ComPtr<BrowserObject> browser_;
  std::unique_ptr<BandHost> bands_;
  std::vector<ComPtr<IObjectWithSite>> helpers_;
  std::vector<Glib::RefPtr<Gio::SimpleAction>> bandActions_;  // by catalog band index
  sigc::connection pendingClose_;
  bool closed_ = false;
};

// The View menu entries of the registered bands (actions "win.band-N"), for the menu bar.
Glib::RefPtr<Gio::Menu> BandMenu(const AddonCatalog& catalog);

}  // namespace stashwell::host
