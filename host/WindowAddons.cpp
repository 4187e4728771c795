/*
 * Ties the registered add-ons to one browser window. The constructor makes the browser object
 * first, then the band host that uses it as service provider, then the actions and buttons, and
 * last shows toolbars and sites helpers. Menu entries and buttons ask the band host to show or
 * hide a band; its report comes back through OnShownChanged, which updates the check marks and
 * remembers toolbars. Close() takes everything down in a fixed order and runs once.
 */
#include "host/WindowAddons.h"

#include <glib.h>

#include <iostream>

#include "host/FormatMenu.h"

namespace stashwell::host {
namespace {

// The index is the band's place in the catalog, so menu and actions must be built from the same
// order: index 2 gives "band-2" here and "win.band-2" in the menu.
std::string ActionName(size_t index) { return "band-" + std::to_string(index); }

}  // namespace

Glib::RefPtr<Gio::Menu> BandMenu(const AddonCatalog& catalog) {
  auto menu = Gio::Menu::create();
  auto toolbars = Gio::Menu::create();
  auto explorerBars = Gio::Menu::create();
  for (size_t i = 0; i < catalog.bands.size(); ++i) {
    const auto& band = catalog.bands[i];
    (band.kind == BandKind::ExplorerBar ? explorerBars : toolbars)
        ->append(band.name, "win." + ActionName(i));
  }
  if (toolbars->get_n_items() > 0) menu->append_submenu("Toolbars", toolbars);
  if (explorerBars->get_n_items() > 0) menu->append_submenu("Explorer Bars", explorerBars);
  return menu;
}

WindowAddons::WindowAddons(BrowserWindow& window, AddonHost& addons)
    : window_(window), addons_(addons) {
  BrowserObject::Hooks hooks;
  // The browser object exists before the band host, so a request arriving in between gets E_FAIL.
  hooks.showBar = [this](const CLSID& clsid, bool show) {
    return bands_ ? bands_->Show(clsid, show) : E_FAIL;
  };
  // Closing at once would pull the window from under the add-on that asked for it.
  hooks.close = [this] {
    // Repeated requests before the idle call runs share one close; returning false makes the call
    // one-shot.
    if (!pendingClose_.connected())
      pendingClose_ = Glib::signal_idle().connect([this] {
        window_.close();
        return false;
      });
  };
  hooks.showProblem = [this](const std::string& text) { window_.ShowStandingProblem(text); };
  browser_ =
      MakeComObject<BrowserObject>(window.webView(), GTK_WIDGET(window.gobj()), std::move(hooks));
  bands_ = std::make_unique<BandHost>(
      window, addons, static_cast<IServiceProvider*>(browser_.get()),
      [this](const CLSID& clsid, bool shown) { OnShownChanged(clsid, shown); });
  window.onKeyFirst = [this](guint keyval, guint keycode, Gdk::ModifierType state) {
    return bands_->OfferKey(keyval, keycode, state);
  };
  window.onExtraShortcut = [this](guint keyval, Gdk::ModifierType state) {
    return keyval == GDK_KEY_F6 && state == Gdk::ModifierType{} && CycleBandFocus();
  };
  window.onClosing = [this] { Close(); };
  // The actions must exist before toolbars are restored, because showing a band sets their state.
  AddBandActions();
  AddFormatActions(window_, *bands_);
  AddButtons();
  RestoreToolbars();
  SiteHelpers();
}

WindowAddons::~WindowAddons() {
  // The idle call captures this object, so it must be cancelled before anything is torn down.
  pendingClose_.disconnect();
  Close();
  RemoveFormatActions(window_);
  window_.onKeyFirst = nullptr;
  window_.onExtraShortcut = nullptr;
  window_.onClosing = nullptr;
}

void WindowAddons::AddBandActions() {
  const auto& bands = addons_.catalog().bands;
  for (size_t i = 0; i < bands.size(); ++i) {
    auto action = Gio::SimpleAction::create_bool(ActionName(i), false);
    CLSID clsid = bands[i].clsid;
    // This handler does not set the state itself; OnShownChanged does, so a band that fails to
    // show leaves its check mark unchanged.
    action->signal_change_state().connect([this, clsid](const Glib::VariantBase& value) {
      bool show = Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(value).get();
      if (FAILED(bands_->Show(clsid, show)))
        std::cerr << "stashwell: band " << GuidToString(clsid) << " cannot be shown\n";
    });
    window_.add_action(action);
    bandActions_.push_back(action);
  }
}

void WindowAddons::AddButtons() {
  for (const auto& button : addons_.catalog().buttons) {
    if (!button.visible) continue;
    CLSID band = button.band;
    auto icon = addons_.ResolveButtonIcon(button.icon);
    window_.AddExtensionButton(button.text, icon.file, icon.name)
        .signal_clicked()
        .connect([this, band] { bands_->Show(band, !bands_->IsShown(band)); });
  }
}

void WindowAddons::RestoreToolbars() {
  for (const auto& band : addons_.catalog().bands) {
    // The remembered choice wins: a registered toolbar remembered as hidden gives false and stays
    // hidden.
    if (band.kind != BandKind::ToolbarBand) continue;
    // A registered toolbar starts shown until the user hides it; a plain band starts hidden.
    if (addons_.RememberedToolbar(band.clsid).value_or(band.registeredToolbar))
      bands_->Show(band.clsid, true);
  }
}

void WindowAddons::SiteHelpers() {
  for (const auto& clsid : addons_.catalog().helperObjects) {
    ComPtr<IObjectWithSite> helper;
    // A helper that cannot be created is skipped, and the others still load.
    if (FAILED(addons_.CreateObject(clsid, IObjectWithSite::kIid, helper.put_void())) || !helper)
      continue;
    // Listed whatever SetSite returns, so Close() unsites every helper that was created.
    helpers_.push_back(helper);
    helper->SetSite(static_cast<IWebBrowser2*>(browser_.get()));
  }
}

void WindowAddons::OnShownChanged(const CLSID& clsid, bool shown) {
  UpdateFormatActions(window_, *bands_);
  const auto& bands = addons_.catalog().bands;
  for (size_t i = 0; i < bands.size(); ++i) {
    if (bands[i].clsid != clsid) continue;
    if (i < bandActions_.size()) bandActions_[i]->set_state(Glib::Variant<bool>::create(shown));
    // Bands hidden by Close() are not the user's choice, so nothing is remembered once closed_ is
    // set.
    if (bands[i].kind == BandKind::ToolbarBand && !closed_) addons_.RememberToolbar(clsid, shown);
  }
}

// F6 moves the focus into the next shown band, and from the last one back to the page.
bool WindowAddons::CycleBandFocus() {
  // With no band shown, false leaves F6 unhandled by this hook.
  if (!bands_->AnyShown()) return false;
  if (!bands_->ActivateNext()) gtk_widget_grab_focus(GTK_WIDGET(window_.webView()));
  return true;
}

void WindowAddons::Close() {
  if (closed_) return;
  // Set before any add-on is called, so a nested Close() returns at once.
  closed_ = true;
  // The local reference keeps the browser object alive until Disconnect(), which comes last so
  // that add-ons can still reach it while they shut down.
  ComPtr<BrowserObject> browser = browser_;
  browser->FireQuit();
  bands_->CloseAll();
  for (auto& helper : helpers_) helper->SetSite(nullptr);
  helpers_.clear();
  browser->Disconnect();
}

}  // namespace stashwell::host
