/*
 * Runs the desk bands of one window, from creation to release. Show is the main way in: it finds
 * or creates a record in bands_, and SetVisible then changes the frame, the band, the explorer
 * pane and the shownChanged_ listener together. A band is sited before it is asked for its sizes
 * and window, and closed in the order CloseDW, SetSite(null), release. bands_ keeps creation
 * order, which command lookup and ActivateNext follow. active_ and lastRow_ are bare pointers, so
 * the closing code resets them when it frees what they point to.
 */
#include "host/BandHost.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "platform/com/WindowHandle.h"

namespace stashwell::host {

// One record for each created band. bands_ holds it by unique_ptr, so a Hosted* stays valid while
// the vector grows, until the record is erased. title and container live only as long as frame
// does.
struct BandHost::Hosted {
  BandClass type;
  DWORD id = 0;
  ComPtr<IDeskBand> band;
  ComPtr<IObjectWithSite> withSite;
  ComPtr<IInputObject> input;
  ComPtr<BandSite> site;
  // What the host shows and hides (title, container). Owned here, so a band that never got
  // placed is freed too; the widgets inside it are managed by it.
  std::unique_ptr<Gtk::Box> frame;
  // Explorer bars: the close that follows hiding, run once the caller has returned.
  sigc::connection pendingClose;
  Gtk::Box* container = nullptr;  // the site's window; the band's widget goes in here
  Gtk::Label* title = nullptr;
  Gtk::Box* row = nullptr;  // toolbar bands: the row of the toolbar area holding the frame
  Glib::RefPtr<Gtk::CssProvider> background;
  DESKBANDINFO info;
  int width = 0;  // explorer bars: the width to open with
  bool shown = false;
};

namespace {

// Everything the host asks for in dwMask; ApplyBandInfo reads the mask back to learn which fields
// the band filled.
constexpr DWORD kAllBandInfo = DBIM_MINSIZE | DBIM_MAXSIZE | DBIM_INTEGRAL | DBIM_ACTUAL |
                               DBIM_TITLE | DBIM_MODEFLAGS | DBIM_BKCOLOR;

// A COLORREF keeps red in its lowest byte, so 0x00112233 becomes "#332211". The eight characters
// hold '#', six digits and the terminator.
std::string CssColour(COLORREF colour) {
  char text[8];
  snprintf(text, sizeof text, "#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF,
           (colour >> 16) & 0xFF);
  return text;
}

// Compares for equality as well, because gtk_widget_is_ancestor does not count a widget as its own
// ancestor. No focus (null) gives false.
bool Contains(Gtk::Widget* outer, GtkWidget* widget) {
  return widget != nullptr && outer != nullptr &&
         (widget == outer->gobj() || gtk_widget_is_ancestor(widget, outer->gobj()));
}

// Snaps `size` to min + k * step and keeps it within [min, max] (max <= 0: no limit).
int Constrain(int size, int min, int max, int step) {
  // The maximum is applied first, so the minimum wins if the two conflict.
  if (max > 0 && size > max) size = max;
  if (size < min) size = min;
  // Integer division rounds down to a whole step: size 250 with min 100 and step 40 gives 100 + 3
  // * 40 = 220. As size is at least min here, the result cannot fall below min.
  if (step > 1) size = min + (size - min) / step * step;
  return size;
}

}  // namespace

BandHost::BandHost(BrowserWindow& window, AddonHost& addons, IServiceProvider* browser,
                   std::function<void(const CLSID&, bool)> shownChanged)
    : window_(window), addons_(addons), browser_(browser), shownChanged_(std::move(shownChanged)) {
  focusWatch_ = window_.property_focus_widget().signal_changed().connect(
      sigc::mem_fun(*this, &BandHost::OnWindowFocusMoved));
}

BandHost::~BandHost() {
  // Disconnected before the bands close, since taking their widgets away can move the focus and
  // call OnWindowFocusMoved in the middle of it.
  focusWatch_.disconnect();
  CloseAll();
}

BandHost::Hosted* BandHost::Lookup(const CLSID& clsid) const {
  for (const auto& band : bands_)
    if (band->type.clsid == clsid) return band.get();
  return nullptr;
}

// The pointer is borrowed: a caller that keeps it past the band's closing needs a reference of its
// own.
IDeskBand* BandHost::Find(const CLSID& clsid) const {
  Hosted* band = Lookup(clsid);
  return band != nullptr ? band->band.get() : nullptr;
}

bool BandHost::IsShown(const CLSID& clsid) const {
  Hosted* band = Lookup(clsid);
  return band != nullptr && band->shown;
}

// An unregistered class fails even for a hide. A band fresh from Create is still hidden, so
// showing it passes the "no change" test below.
HRESULT BandHost::Show(const CLSID& clsid, bool show) {
  const BandClass* type = addons_.catalog().FindBand(clsid);
  if (type == nullptr) return E_FAIL;
  Hosted* band = Lookup(clsid);
  if (band == nullptr && !show) return S_OK;  // never created: nothing to hide
  if (band == nullptr && (band = Create(*type)) == nullptr) return E_FAIL;
  if (band->shown == show) return S_OK;  // the band hears only of changes
  // Hide puts off erasing the record to the main loop, so calling it while walking bands_ does not
  // disturb the loop.
  if (show && band->type.kind == BandKind::ExplorerBar) {
    // One explorer bar at a time, as the pane has room for one.
    for (auto& other : bands_)
      if (other.get() != band && other->shown && other->type.kind == BandKind::ExplorerBar)
        Hide(*other);
  }
  if (show) {
    // Drops the close queued by an earlier hide, so the band object that exists is shown again
    // instead of a new one being built.
    band->pendingClose.disconnect();
    SetVisible(*band, true);
  } else {
    Hide(*band);
  }
  return S_OK;
}

// The hiding takes effect at once and only the release is deferred. A close that is already queued
// is not queued a second time.
void BandHost::Hide(Hosted& band) {
  SetVisible(band, false);
  if (band.type.kind != BandKind::ExplorerBar || band.pendingClose.connected()) return;
  // A closed explorer bar is gone, as the reader expects: its band is closed and released, and
  // opening it again builds it afresh. Toolbar bands are only hidden. The close waits for the
  // main loop, so that a band that asked to be closed (its own button or menu) is not destroyed
  // under the code that asked.
  const CLSID clsid = band.type.clsid;
  // Captures the class id rather than the record, which may be gone by then, and looks it up
  // again. CloseAll cancels this callback through Close, so it does not run after the host is
  // destroyed.
  band.pendingClose = Glib::signal_idle().connect([this, clsid] {
    auto found = std::find_if(bands_.begin(), bands_.end(),
                              [&](const auto& hosted) { return hosted->type.clsid == clsid; });
    if (found != bands_.end() && !(*found)->shown) {
      Close(**found);
      bands_.erase(found);
    }
    // False removes the idle source, so the callback runs once.
    return false;
  });
}

// Builds the record hidden and returns null on failure. Before push_back a plain return frees
// everything; after it, the failure path has to call Close and take the record out of bands_
// again.
BandHost::Hosted* BandHost::Create(const BandClass& type) {
  auto hosted = std::make_unique<Hosted>();
  hosted->type = type;
  hosted->id = nextBandId_++;
  if (FAILED(addons_.CreateObject(type.clsid, IDeskBand::kIid, hosted->band.put_void())) ||
      !hosted->band)
    return nullptr;
  hosted->withSite = hosted->band.As<IObjectWithSite>();
  if (!hosted->withSite) {
    std::cerr << "stashwell: band " << GuidToString(type.clsid)
              << " cannot be sited (no IObjectWithSite)\n";
    return nullptr;
  }
  const bool vertical = type.kind == BandKind::ExplorerBar;
  hosted->frame = std::make_unique<Gtk::Box>(vertical ? Gtk::Orientation::VERTICAL
                                                      : Gtk::Orientation::HORIZONTAL);
  hosted->frame->add_css_class("stashwell-band");
  if (vertical) {
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    hosted->title = Gtk::make_managed<Gtk::Label>(type.name);
    hosted->title->set_hexpand(true);
    hosted->title->set_xalign(0);
    hosted->title->set_margin_start(6);
    auto* close = Gtk::make_managed<Gtk::Button>();
    close->set_icon_name("window-close-symbolic");
    close->set_has_frame(false);
    close->set_tooltip_text("Close");
    CLSID clsid = type.clsid;
    // Goes through Show, so the button hides the bar now and the record that owns the button is
    // freed later, after the click handler has returned.
    close->signal_clicked().connect([this, clsid] { Show(clsid, false); });
    header->append(*hosted->title);
    header->append(*close);
    hosted->frame->append(*header);
  } else {
    hosted->title = Gtk::make_managed<Gtk::Label>();
    hosted->title->set_margin_start(6);
    hosted->title->set_visible(false);
    hosted->frame->append(*hosted->title);
  }
  hosted->container = Gtk::make_managed<Gtk::Box>(vertical ? Gtk::Orientation::VERTICAL
                                                           : Gtk::Orientation::HORIZONTAL);
  hosted->container->set_hexpand(true);
  hosted->container->set_vexpand(vertical);
  hosted->frame->append(*hosted->container);
  hosted->frame->set_visible(false);
  // A key the band kept and its widget left unhandled stops here, before the window's own
  // handling (focus movement with Tab, for one) sees it.
  auto keys = Gtk::EventControllerKey::create();
  // keyKept_ is the answer OfferKey stored for this same key press, so OfferKey has to run before
  // the key reaches the container.
  keys->signal_key_pressed().connect([this](guint, guint, Gdk::ModifierType) { return keyKept_; },
                                     false);
  hosted->container->add_controller(keys);
  if (vertical) {
    window_.explorerArea().append(*hosted->frame);
  } else {
    hosted->frame->set_hexpand(true);
  }

  // The callback captures this host. Close calls Detach on the site, which drops the callback, so
  // a band that still holds the site cannot reach a destroyed host.
  hosted->site = MakeComObject<BandSite>(
      GTK_WIDGET(hosted->container->gobj()), browser_.get(),
      [this](IUnknown* object, bool focus) { OnFocusChange(object, focus); });
  // The record joins bands_ before SetSite, so that a focus report the band makes during that call
  // already finds it in OnFocusChange.
  Hosted* band = hosted.get();
  bands_.push_back(std::move(hosted));
  // The site implements several interfaces that each derive from IUnknown; the cast picks one of
  // them, as a direct conversion would be ambiguous.
  HRESULT hr = band->withSite->SetSite(static_cast<IOleWindow*>(band->site.get()));
  if (FAILED(hr)) {
    std::cerr << "stashwell: band " << GuidToString(type.clsid) << " refused its site\n";
    Close(*band);
    bands_.pop_back();
    return nullptr;
  }
  // Has to come before placing: the mode flags it reads decide whether a toolbar band starts a new
  // row (DBIMF_BREAK).
  ApplyBandInfo(*band);
  if (!vertical)
    PlaceToolbarBand(*band, lastRow_ == nullptr || (band->info.dwModeFlags & DBIMF_BREAK) != 0);
  HWND window = nullptr;
  if (SUCCEEDED(band->band->GetWindow(&window)) && window != nullptr) {
    GtkWidget* widget = WidgetFromHwnd(window);
    // A band may already have put its widget into the container it got from the site; only a
    // widget without a parent is added here.
    if (gtk_widget_get_parent(widget) == nullptr) gtk_box_append(band->container->gobj(), widget);
    // An explorer bar's window takes the bar's whole height, as a child window sized to its
    // site's client area would.
    if (vertical && gtk_widget_get_parent(widget) == GTK_WIDGET(band->container->gobj()))
      gtk_widget_set_vexpand(widget, TRUE);
  }
  // Optional: without it the band is offered no keys and Activate returns false.
  band->input = band->band.As<IInputObject>();
  return band;
}

// Turns the band's answer into size requests, title and background. A field whose mask bit the
// band cleared falls back to a default: no minimum, no limit, no snapping, and the minimum as the
// ideal size.
void BandHost::ApplyBandInfo(Hosted& band) {
  DESKBANDINFO& info = band.info;
  info = {};
  info.dwMask = kAllBandInfo;
  const bool vertical = band.type.kind == BandKind::ExplorerBar;
  band.band->GetBandInfo(band.id, vertical ? DBIF_VIEWMODE_VERTICAL : DBIF_VIEWMODE_NORMAL, &info);
  const DWORD mask = info.dwMask;
  POINTL min = (mask & DBIM_MINSIZE) ? info.ptMinSize : POINTL{};
  // Constrain takes a maximum of 0 or less as no limit, so both 0 and -1 leave the size open.
  POINTL max = (mask & DBIM_MAXSIZE) ? info.ptMaxSize : POINTL{0, -1};
  POINTL step = (mask & DBIM_INTEGRAL) ? info.ptIntegral : POINTL{1, 1};
  POINTL ideal = (mask & DBIM_ACTUAL) ? info.ptActual : min;
  if (!(mask & DBIM_MODEFLAGS)) info.dwModeFlags = 0;
  const bool fixed = (info.dwModeFlags & DBIMF_FIXED) != 0;
  if (vertical) {
    band.width = Constrain(ideal.x, min.x, max.x, step.x);
    band.frame->set_size_request(std::max(0, int(min.x)), std::max(0, int(min.y)));
    // A fixed bar requests its full opening width instead of just its minimum, so it cannot be
    // squeezed below it.
    if (fixed) band.frame->set_size_request(band.width, std::max(0, int(min.y)));
  } else {
    int height = Constrain(ideal.y, min.y, max.y, step.y);
    band.container->set_size_request(std::max(0, int(min.x)), std::max(0, height));
    band.container->set_hexpand(!fixed);
    band.frame->set_hexpand(!fixed);
  }
  // Without a title from the band, an explorer bar keeps the registered name that Create gave it,
  // while a toolbar band shows no label.
  if ((mask & DBIM_TITLE) && !info.wszTitle.empty()) {
    band.title->set_text(info.wszTitle);
    band.title->set_visible(true);
  } else if (!vertical) {
    band.title->set_visible(false);
  }
  // Both bits are needed: the mask says that crBkgnd was filled in, the mode flag that the band
  // wants it used.
  if ((mask & DBIM_BKCOLOR) && (info.dwModeFlags & DBIMF_BKCOLOR)) {
    band.background = Gtk::CssProvider::create();
    band.background->load_from_data(
        ".stashwell-band { background-color: " + CssColour(info.crBkgnd) + "; }");
    // Added to this frame's own style context, so the rule does not colour other bands, though
    // they share the CSS class.
    band.frame->get_style_context()->add_provider(band.background,
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

void BandHost::PlaceToolbarBand(Hosted& band, bool newRow) {
  if (newRow || lastRow_ == nullptr) {
    lastRow_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
    window_.toolbarArea().append(*lastRow_);
  }
  band.row = lastRow_;
  lastRow_->append(*band.frame);
}

// shown is set before the band and the listener are called, so IsShown gives them the new state if
// they ask.
void BandHost::SetVisible(Hosted& band, bool show) {
  // Keeps the band object alive for the length of its own ShowDW call.
  ComPtr<IDeskBand> keep = band.band;
  band.shown = show;
  band.frame->set_visible(show);
  keep->ShowDW(show ? TRUE : FALSE);
  UpdateExplorerArea();
  if (shownChanged_) shownChanged_(band.type.clsid, show);
}

// Fits the pane to the first explorer bar shown, or closes it when there is none. Show sees to it
// that no other is shown.
void BandHost::UpdateExplorerArea() {
  for (const auto& band : bands_) {
    if (band->shown && band->type.kind == BandKind::ExplorerBar) {
      const POINTL min = (band->info.dwMask & DBIM_MINSIZE) ? band->info.ptMinSize : POINTL{};
      const POINTL max = (band->info.dwMask & DBIM_MAXSIZE) ? band->info.ptMaxSize : POINTL{0, -1};
      const POINTL step =
          (band->info.dwMask & DBIM_INTEGRAL) ? band->info.ptIntegral : POINTL{1, 1};
      const bool fixed = (band->info.dwModeFlags & DBIMF_FIXED) != 0;
      const int width = band->width;
      // The function captures plain copies, not the record, so the window may hold it after the
      // band is closed. A fixed bar answers its opening width to whatever size is proposed.
      window_.ShowExplorerArea(true, width, [=](int size) {
        return fixed ? width : Constrain(size, min.x, max.x, step.x);
      });
      return;
    }
  }
  window_.ShowExplorerArea(false, 0, nullptr);
}

// Asks GTK for the real focus instead of relying on active_, which depends on the bands' reports.
// The whole frame counts, so the focus on an explorer bar's close button belongs to that bar too.
BandHost::Hosted* BandHost::FocusedBand() const {
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_.gobj()));
  for (const auto& band : bands_)
    if (band->shown && Contains(band->frame.get(), focus)) return band.get();
  return nullptr;
}

bool BandHost::OfferKey(guint keyval, guint keycode, Gdk::ModifierType state) {
  // Reset first, or the answer to the previous key would make the container swallow this one.
  keyKept_ = false;
  Hosted* band = FocusedBand();
  if (band == nullptr || !band->input) return false;
  MSG message;
  message.hwnd = HwndFromWidget(gtk_root_get_focus(GTK_ROOT(window_.gobj())));
  message.message = WM_KEYDOWN;
  message.keyval = keyval;
  message.keycode = keycode;
  message.modifiers = static_cast<UINT>(state);
  ComPtr<IInputObject> input = band->input;
  // Compared with S_OK because S_FALSE, which hands the key back, is a success code as well.
  keyKept_ = input->TranslateAcceleratorIO(&message) == S_OK;
  return keyKept_;
}

ComPtr<IOleCommandTarget> BandHost::TargetFor(const GUID& group, ULONG command) const {
  for (const auto& band : bands_) {
    if (!band->shown) continue;
    auto target = band->band.As<IOleCommandTarget>();
    OLECMD state;
    state.cmdID = command;
    // Both flags have to be set: a command that is supported but disabled sends the search on to
    // the next shown band.
    if (target && target->QueryStatus(&group, 1, &state) == S_OK &&
        (state.cmdf & (OLECMDF_SUPPORTED | OLECMDF_ENABLED)) ==
            (OLECMDF_SUPPORTED | OLECMDF_ENABLED))
      return target;
  }
  return nullptr;
}

bool BandHost::Offers(const GUID& group, ULONG command) const {
  return static_cast<bool>(TargetFor(group, command));
}

// Looks the target up afresh, so a command disabled since the last Offers call is not run on that
// band.
HRESULT BandHost::Exec(const GUID& group, ULONG command) {
  ComPtr<IOleCommandTarget> target = TargetFor(group, command);
  return target ? target->Exec(&group, command, 0, nullptr, nullptr) : E_FAIL;
}

bool BandHost::Activate(const CLSID& clsid) {
  Hosted* band = Lookup(clsid);
  if (band == nullptr || !band->shown || !band->input) return false;
  ComPtr<IInputObject> input = band->input;
  return SUCCEEDED(input->UIActivateIO(TRUE, nullptr));
}

bool BandHost::AnyShown() const {
  return std::any_of(bands_.begin(), bands_.end(), [](const auto& band) { return band->shown; });
}

// With A, B and C shown and the focus in B, A is skipped, B sets passed and C is activated. With
// the focus in C the result is false: there is no wrapping round to A.
bool BandHost::ActivateNext() {
  Hosted* focused = FocusedBand();
  bool passed = focused == nullptr;
  for (const auto& band : bands_) {
    if (!band->shown) continue;
    if (passed) return Activate(band->type.clsid);
    if (band.get() == focused) passed = true;
  }
  return false;
}

void BandHost::OnFocusChange(IUnknown* object, bool hasFocus) {
  // The band may report itself through any of its interfaces, whose pointers can differ, so
  // identities are compared.
  const void* identity = Identity(object);
  for (const auto& band : bands_) {
    if (Identity(band->band.get()) != identity) continue;
    if (hasFocus) {
      active_ = band.get();
    } else if (active_ == band.get()) {
      active_ = nullptr;
    }
    return;
  }
}

// The focus left the band that last took it: tell the band it is no longer active.
void BandHost::OnWindowFocusMoved() {
  if (active_ == nullptr) return;
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_.gobj()));
  if (Contains(active_->frame.get(), focus)) return;
  Hosted* band = active_;
  // Cleared before the call, since the band may move the focus or report its loss in response and
  // come back here.
  active_ = nullptr;
  if (band->input) ComPtr<IInputObject>(band->input)->UIActivateIO(FALSE, nullptr);
}

// Lets go of the band but leaves the emptied record in bands_; the caller erases it.
void BandHost::Close(Hosted& band) {
  band.pendingClose.disconnect();
  if (active_ == &band) active_ = nullptr;
  ComPtr<IDeskBand> object = band.band;
  if (object) object->CloseDW(0);
  if (band.withSite) band.withSite->SetSite(nullptr);
  // Detached after SetSite(null), so the band can still use its site while it is letting go of it.
  if (band.site) band.site->Detach();
  band.input.reset();
  band.withSite.reset();
  band.band.reset();
  object.reset();  // the last reference the host holds: the band is released after SetSite(null)
  band.site.reset();
  band.shown = false;
  if (band.frame) {
    // The record owns the frame, so it is taken out of its parent before being destroyed. A
    // toolbar band that refused its site was never placed and has no parent.
    if (auto* box = dynamic_cast<Gtk::Box*>(band.frame->get_parent())) box->remove(*band.frame);
    band.frame.reset();
  }
}

// Closes the bands before removing the rows, as each frame has to leave its row first. Removing a
// row frees it, so lastRow_ is reset and a later toolbar band starts a new one. A second call
// finds nothing to close.
void BandHost::CloseAll() {
  active_ = nullptr;
  for (auto& band : bands_) Close(*band);
  bands_.clear();
  while (auto* row = window_.toolbarArea().get_first_child()) window_.toolbarArea().remove(*row);
  lastRow_ = nullptr;
  window_.ShowExplorerArea(false, 0, nullptr);
}

}  // namespace stashwell::host
