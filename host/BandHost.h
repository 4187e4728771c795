#pragma once
// The bands of one browser window: toolbar bands in the area above the page, explorer bars (one
// shown at a time) at its left. Creates, sites, sizes, shows, hides and closes them, and gives the
// focused band the first look at key presses.
//
// Key contract: a key press goes first to TranslateAcceleratorIO of the band that holds the focus.
// S_OK means the band keeps the key: it still reaches the focused widget inside the band, but the
// browser neither runs its own shortcut for it nor lets it move the focus out of the band. S_FALSE
// lets the browser run its shortcut first, as for any other key.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <vector>

#include "host/AddonHost.h"
#include "host/BandSite.h"
#include "host/BrowserWindow.h"

namespace stashwell::host {

class BandHost {
 public:
  // `shownChanged(clsid, shown)` is told every time a band is shown or hidden.
  BandHost(BrowserWindow& window, AddonHost& addons, IServiceProvider* browser,
           std::function<void(const CLSID&, bool)> shownChanged);
  ~BandHost();
  BandHost(const BandHost&) = delete;
  BandHost& operator=(const BandHost&) = delete;

  // Shows (creating and siting it when it does not exist) or hides a registered band. A hidden
  // explorer bar is closed and released right after (CloseDW, SetSite(null), release) once the
  // main loop runs, unless it is shown again first. E_FAIL for a class that is not a registered
  // band or that cannot be created or sited.
  HRESULT Show(const CLSID& clsid, bool show);
  bool IsShown(const CLSID& clsid) const;
  // Moves the keyboard focus into a shown band (UIActivateIO); false when it is not shown.
  bool Activate(const CLSID& clsid);
  // Activates the shown band after the one holding the focus (the first when none holds it);
  // false when there is no such band.
  bool ActivateNext();
  bool AnyShown() const;
  // Closes every band: CloseDW, SetSite(null), release, in the order they were created.
  void CloseAll();
  // The capture-phase look at a key press; true when the focused band kept it.
  bool OfferKey(guint keyval, guint keycode, Gdk::ModifierType state);
  // The band's object when it has been created (tests and the window's menus).
  IDeskBand* Find(const CLSID& clsid) const;
  // Whether a shown band offers `command` of `group` enabled (IOleCommandTarget::QueryStatus).
  bool Offers(const GUID& group, ULONG command) const;
  // Runs `command` of `group` on the first shown band that offers it enabled; E_FAIL when none
  // does, else that band's result.
  HRESULT Exec(const GUID& group, ULONG command);

 private:
  struct Hosted;
  Hosted* Lookup(const CLSID& clsid) const;
  Hosted* Create(const BandClass& type);
  void ApplyBandInfo(Hosted& band);
  void PlaceToolbarBand(Hosted& band, bool newRow);
  void SetVisible(Hosted& band, bool show);
  // Hides the band; an explorer bar is then closed (see Show).
  void Hide(Hosted& band);
  void UpdateExplorerArea();
  void OnFocusChange(IUnknown* object, bool hasFocus);
  void OnWindowFocusMoved();
  Hosted* FocusedBand() const;
  // The command target of the first shown band that offers `command` of `group` enabled.
  ComPtr<IOleCommandTarget> TargetFor(const GUID& group, ULONG command) const;
  void Close(Hosted& band);

  BrowserWindow& window_;
  AddonHost& addons_;
  ComPtr<IServiceProvider> browser_;
  std::function<void(const CLSID&, bool)> shownChanged_;
  std::vector<std::unique_ptr<Hosted>> bands_;
  Gtk::Box* lastRow_ = nullptr;
  Hosted* active_ = nullptr;  // the band that last took the focus
  bool keyKept_ = false;      // the key press under way was kept by a band
  DWORD nextBandId_ = 0;
  sigc::connection focusWatch_;
};

}  // namespace stashwell::host
