/*
 * Relays a band's service requests to the browser and its focus reports to the host's callback.
 * Detach clears what both rely on: from then on GetWindow and QueryService fail and focus reports
 * are dropped, so a band may hold the site longer than the host exists.
 */
#include "host/BandSite.h"

#include "platform/com/WindowHandle.h"

namespace stashwell::host {

BandSite::BandSite(GtkWidget* container, IServiceProvider* browser,
                   std::function<void(IUnknown*, bool)> onFocus)
    : container_(container), browser_(browser), onFocus_(std::move(onFocus)) {}

void BandSite::Detach() {
  container_ = nullptr;
  browser_.reset();
  onFocus_ = nullptr;
}

HRESULT BandSite::GetWindow(HWND* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = HwndFromWidget(container_);
  return container_ != nullptr ? S_OK : E_FAIL;
}

HRESULT BandSite::OnFocusChangeIS(IUnknown* object, BOOL setFocus) {
  if (onFocus_) onFocus_(object, setFocus != FALSE);
  return S_OK;
}

HRESULT BandSite::QueryService(REFGUID service, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!browser_) return E_FAIL;
  return browser_->QueryService(service, iid, out);
}

HRESULT BandSite::QueryStatus(const GUID*, ULONG count, OLECMD* commands) {
  if (commands == nullptr && count != 0) return E_POINTER;
  // Zero flags mark each command as neither supported nor enabled.
  for (ULONG i = 0; i < count; ++i) commands[i].cmdf = 0;
  return S_OK;
}

}  // namespace stashwell::host
