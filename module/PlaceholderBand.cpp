/*
 * Two kinds of band come from one template: Create takes a look (class identifier, label, sizes)
 * and the host then drives the object by siting, showing and closing it. SetSite makes the box and
 * asks the site's services for the browser; ShowDW, UIActivateIO and CloseDW work on that box
 * through window_ and leave everything alone while it is null. Without the widget toolkit no box
 * can be made, so siting with a real site ends in E_FAIL.
 */
#include "module/PlaceholderBand.h"

#if STASHWELL_WITH_GUI
#include <gtk/gtk.h>
#endif

#include "module/StashwellIds.h"
#include "platform/com/WindowHandle.h"

namespace stashwell {
namespace placeholder {

template <class Primary>
Band<Primary>::~Band() {
  // Covers a band released without CloseDW; after an earlier CloseDW window_ is null and this does
  // nothing more.
  CloseDW(0);
}

template <class Primary>
HRESULT Band<Primary>::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

template <class Primary>
HRESULT Band<Primary>::GetWindow(HWND* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = window_;
  return S_OK;
}

template <class Primary>
HRESULT Band<Primary>::ShowDW(BOOL show) {
#if STASHWELL_WITH_GUI
  if (window_ != nullptr) gtk_widget_set_visible(WidgetFromHwnd(window_), show ? TRUE : FALSE);
#else
  (void)show;
#endif
  return S_OK;
}

template <class Primary>
HRESULT Band<Primary>::CloseDW(DWORD) {
  // The host takes the widget out of its container after CloseDW; the band only lets go of it.
#if STASHWELL_WITH_GUI
  if (window_ != nullptr) {
    // Hidden first, because dropping the band's reference does not destroy a box that a container
    // still holds.
    gtk_widget_set_visible(WidgetFromHwnd(window_), FALSE);
    g_object_unref(WidgetFromHwnd(window_));
  }
#endif
  window_ = nullptr;
  return S_OK;
}

template <class Primary>
HRESULT Band<Primary>::GetBandInfo(DWORD, DWORD, DESKBANDINFO* info) {
  if (info == nullptr) return S_OK;
  const DESKBANDINFO& mine = look_.info;
  // The caller's mask selects the fields: a request with just DBIM_TITLE gets the title and keeps
  // its own sizes.
  if (info->dwMask & DBIM_MINSIZE) info->ptMinSize = mine.ptMinSize;
  if (info->dwMask & DBIM_MAXSIZE) info->ptMaxSize = mine.ptMaxSize;
  if (info->dwMask & DBIM_INTEGRAL) info->ptIntegral = mine.ptIntegral;
  if (info->dwMask & DBIM_ACTUAL) info->ptActual = mine.ptActual;
  if (info->dwMask & DBIM_TITLE) info->wszTitle = mine.wszTitle;
  // Clearing the bit in the caller's mask tells it that no colour was filled in.
  info->dwMask &= ~DBIM_BKCOLOR;  // the host's own background
  if (info->dwMask & DBIM_MODEFLAGS) info->dwModeFlags = mine.dwModeFlags;
  return S_OK;
}

template <class Primary>
bool Band<Primary>::CreateWindow() {
#if STASHWELL_WITH_GUI
  // A band sited again without a CloseDW in between keeps its box.
  if (window_ != nullptr) return true;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_name(box, "stashwell-placeholder-band");
  gtk_box_append(GTK_BOX(box), gtk_label_new(look_.label.c_str()));
  gtk_widget_set_visible(box, FALSE);
  // A new widget starts with a floating reference; sinking it makes the band an owner, and CloseDW
  // gives that reference up.
  window_ = HwndFromWidget(GTK_WIDGET(g_object_ref_sink(box)));
  return true;
#else
  return false;
#endif
}

template <class Primary>
HRESULT Band<Primary>::SetSite(IUnknown* site) {
  // The old site goes before any check, so after a null or failed siting GetSite answers E_FAIL.
  inputSite_.reset();
  if (site == nullptr) return S_OK;
  HWND parent = nullptr;
  if (auto window = QueryAs<IOleWindow>(site)) window->GetWindow(&parent);
  if (parent == nullptr || !CreateWindow()) return E_FAIL;
  inputSite_ = QueryAs<IInputObjectSite>(site);
  if (!inputSite_) return E_FAIL;
  browser_.reset();
  // The browser is optional: a site without the service still counts as sited, with browser_ left
  // null.
  if (auto services = QueryAs<IServiceProvider>(site)) {
    services->QueryService(SID_SWebBrowserApp, IWebBrowser2::kIid, browser_.put_void());
  }
  return S_OK;
}

template <class Primary>
HRESULT Band<Primary>::GetSite(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return inputSite_ ? inputSite_->QueryInterface(iid, out) : E_FAIL;
}

template <class Primary>
HRESULT Band<Primary>::GetClassID(CLSID* out) {
  if (out == nullptr) return E_POINTER;
  *out = look_.clsid;
  return S_OK;
}

template <class Primary>
HRESULT Band<Primary>::UIActivateIO(BOOL activate, MSG*) {
#if STASHWELL_WITH_GUI
  if (activate && window_ != nullptr) gtk_widget_grab_focus(WidgetFromHwnd(window_));
#else
  (void)activate;
#endif
  return S_OK;
}

template <class Primary>
HRESULT Band<Primary>::HasFocusIO() {
  return S_FALSE;  // an empty box takes no keys
}

// The member bodies are in this source file, so both bands are instantiated here for code that
// sees just the header.
template class Band<ISearchBand>;
template class Band<IStashwellBand>;

// wszTitle keeps its default here; the text goes into the box's label and not into the band's
// title.
BandLook SearchBandLook() {
  DESKBANDINFO info;
  info.ptMinSize = {20, 22};
  info.ptMaxSize = {0, -1};
  info.ptIntegral = {1, 1};
  info.ptActual = {20, 22};
  info.dwModeFlags = DBIMF_USECHEVRON | DBIMF_BREAK;
  return {CLSID_SearchBand, "Quillo", info};
}

BandLook StashwellBandLook() {
  DESKBANDINFO info;
  info.ptMinSize = {250, 20};
  info.ptMaxSize = {0, -1};
  info.ptIntegral = {1, 1};
  info.ptActual = {250, 20};
  info.wszTitle = "Stashwell Assistant";
  info.dwModeFlags = DBIMF_VARIABLEHEIGHT;
  return {CLSID_StashwellBand, "Stashwell Assistant", info};
}

template <class Primary>
HRESULT Create(BandLook look, IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // COM lets an outer object ask for nothing but IUnknown at creation, since it must hold the
  // inner object's own unknown.
  if (outer != nullptr && iid != IUnknown::kIid) return CLASS_E_NOAGGREGATION;
  return AnswerNewComObject(new (std::nothrow) Band<Primary>(std::move(look)), outer, iid, out);
}

}  // namespace placeholder

HRESULT CreateSearchBand(IUnknown* outer, REFIID iid, void** out) {
  return placeholder::Create<ISearchBand>(placeholder::SearchBandLook(), outer, iid, out);
}

HRESULT CreateStashwellBand(IUnknown* outer, REFIID iid, void** out) {
  return placeholder::Create<IStashwellBand>(placeholder::StashwellBandLook(), outer, iid, out);
}

}  // namespace stashwell
