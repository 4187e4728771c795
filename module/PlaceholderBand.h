#pragma once
// Stand-ins for the toolbar band (CSearchBand) and the side band (CStashwellBand) until those are
// built: real bands with their class identifiers, sizes, titles and focus answers, whose window is
// an empty labelled box. They exercise registration, creation, siting, showing and closing.

#include <string>

#include "module/StashwellInterfaces.h"
#include "platform/com/ComObject.h"
#include "platform/com/DeskBand.h"
#include "platform/com/WebBrowser.h"

namespace stashwell {

// Creators for the object map.
HRESULT CreateSearchBand(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateStashwellBand(IUnknown* outer, REFIID iid, void** out);

namespace placeholder {

struct BandLook {
  CLSID clsid;
  std::string label;  // the text in the empty box
  DESKBANDINFO info;  // every field the band answers; dwMask unused
};

// One band: Primary is the band's own dual interface.
template <class Primary>
class Band final : public ComObject<Primary, IDeskBand, IObjectWithSite, IPersistStream, IInputObject> {
 public:
  explicit Band(BandLook look) : look_(std::move(look)) {}
  ~Band() override;

  // IDispatch: no members.
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT Invoke(DISPID, const DispParams&, Variant*) override { return DISP_E_MEMBERNOTFOUND; }
  // IOleWindow, IDockingWindow, IDeskBand.
  HRESULT GetWindow(HWND* out) override;
  HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT ShowDW(BOOL show) override;
  HRESULT CloseDW(DWORD reserved) override;
  HRESULT ResizeBorderDW(const RECT*, IUnknown*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetBandInfo(DWORD bandId, DWORD viewMode, DESKBANDINFO* info) override;
  // IObjectWithSite.
  HRESULT SetSite(IUnknown* site) override;
  HRESULT GetSite(REFIID iid, void** out) override;
  // IPersistStream: nothing to keep.
  HRESULT GetClassID(CLSID* out) override;
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return S_OK; }
  HRESULT Save(IStream*, BOOL) override { return S_OK; }
  HRESULT GetSizeMax(uint64_t*) override { return E_NOTIMPL; }
  // IInputObject.
  HRESULT UIActivateIO(BOOL activate, MSG* msg) override;
  HRESULT HasFocusIO() override;
  HRESULT TranslateAcceleratorIO(MSG*) override { return S_FALSE; }

  IWebBrowser2* browser() const { return browser_.get(); }

 private:
  // Creates the box once; false when there is no widget toolkit in this build.
  bool CreateWindow();

  BandLook look_;
  HWND window_ = nullptr;  // the box, referenced by the band until CloseDW
  ComPtr<IInputObjectSite> inputSite_;
  ComPtr<IWebBrowser2> browser_;
};

}  // namespace placeholder
}  // namespace stashwell
