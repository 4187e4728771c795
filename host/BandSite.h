#pragma once
// The site a hosted band is given: its window (the container widget the band's widget goes into),
// focus reports, the browser service and a command target.

#include <gtk/gtk.h>

#include <functional>

#include "platform/com/ComObject.h"
#include "platform/com/DeskBand.h"
#include "platform/com/WebBrowser.h"

namespace stashwell::host {

class BandSite final
    : public ComObject<IOleWindow, IInputObjectSite, IServiceProvider, IOleCommandTarget> {
 public:
  // `container` is the widget the band's widget is put into; `onFocus(object, hasFocus)` receives
  // the band's focus reports.
  BandSite(GtkWidget* container, IServiceProvider* browser,
           std::function<void(IUnknown* band, bool hasFocus)> onFocus);

  // Drops the container, the browser and the focus callback; the band keeps a site that answers
  // nothing more.
  void Detach();

  HRESULT GetWindow(HWND* out) override;
  HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT OnFocusChangeIS(IUnknown* object, BOOL setFocus) override;
  HRESULT QueryService(REFGUID service, REFIID iid, void** out) override;
  // No commands of its own: none supported, none run.
  HRESULT QueryStatus(const GUID* group, ULONG count, OLECMD* commands) override;
  HRESULT Exec(const GUID*, DWORD, DWORD, const Variant*, Variant*) override { return E_NOTIMPL; }

 private:
  GtkWidget* container_;
  ComPtr<IServiceProvider> browser_;
  std::function<void(IUnknown*, bool)> onFocus_;
};

}  // namespace stashwell::host
