#pragma once
// Band interfaces: the toolbar bands and explorer bars that a browser window hosts, their size
// information, and keyboard focus between band and host.

#include <string>

#include "platform/com/OleInterfaces.h"

namespace stashwell {

struct IDockingWindow : IOleWindow {
  using Base = IOleWindow;
  static constexpr IID kIid = GuidLiteral("{7237C071-1EDD-4FC4-94B5-26914DE46F9C}");
  virtual HRESULT ShowDW(BOOL show) = 0;
  // The host is closing the band: destroy its window.
  virtual HRESULT CloseDW(DWORD reserved) = 0;
  virtual HRESULT ResizeBorderDW(const RECT* border, IUnknown* site, BOOL reserved) = 0;
};

// Which fields of DESKBANDINFO the host asks for (dwMask).
constexpr DWORD DBIM_MINSIZE = 0x1;
constexpr DWORD DBIM_MAXSIZE = 0x2;
constexpr DWORD DBIM_INTEGRAL = 0x4;
constexpr DWORD DBIM_ACTUAL = 0x8;
constexpr DWORD DBIM_TITLE = 0x10;
constexpr DWORD DBIM_MODEFLAGS = 0x20;
constexpr DWORD DBIM_BKCOLOR = 0x40;

// Mode flags (dwModeFlags).
constexpr DWORD DBIMF_NORMAL = 0x0;
constexpr DWORD DBIMF_FIXED = 0x1;
constexpr DWORD DBIMF_FIXEDBMP = 0x4;
constexpr DWORD DBIMF_VARIABLEHEIGHT = 0x8;
constexpr DWORD DBIMF_UNDELETEABLE = 0x10;
constexpr DWORD DBIMF_DEBOSSED = 0x20;
constexpr DWORD DBIMF_BKCOLOR = 0x40;
constexpr DWORD DBIMF_USECHEVRON = 0x80;
constexpr DWORD DBIMF_BREAK = 0x100;
constexpr DWORD DBIMF_ADDTOFRONT = 0x200;
constexpr DWORD DBIMF_TOPALIGN = 0x400;

// View modes passed to GetBandInfo.
constexpr DWORD DBIF_VIEWMODE_NORMAL = 0x0;
constexpr DWORD DBIF_VIEWMODE_VERTICAL = 0x1;
constexpr DWORD DBIF_VIEWMODE_FLOATING = 0x2;
constexpr DWORD DBIF_VIEWMODE_TRANSPARENT = 0x4;

// Sizes are in pixels along the band (x) and across it (y); -1 means no limit.
struct DESKBANDINFO {
  DWORD dwMask = 0;
  POINTL ptMinSize;
  POINTL ptMaxSize;
  POINTL ptIntegral;  // sizing step
  POINTL ptActual;    // ideal size
  std::string wszTitle;  // UTF-8
  DWORD dwModeFlags = 0;
  COLORREF crBkgnd = 0;
};

struct IDeskBand : IDockingWindow {
  using Base = IDockingWindow;
  static constexpr IID kIid = GuidLiteral("{F1CDCEE6-8BE3-4012-A867-22B969B841DE}");
  // Fills the fields of *info that info->dwMask asks for (the band may clear mask bits it does not
  // answer, DBIM_BKCOLOR in particular). info may be null.
  virtual HRESULT GetBandInfo(DWORD bandId, DWORD viewMode, DESKBANDINFO* info) = 0;
};

struct IInputObject : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{1EA71F07-7899-4AEF-90D3-6C8402ED93C0}");
  // Moves the focus into the band (activate true); msg may be null.
  virtual HRESULT UIActivateIO(BOOL activate, MSG* msg) = 0;
  // S_OK when the band has the focus, S_FALSE otherwise.
  virtual HRESULT HasFocusIO() = 0;
  // S_OK when the band handled the key message, S_FALSE to let the host handle it.
  virtual HRESULT TranslateAcceleratorIO(MSG* msg) = 0;
};

struct IInputObjectSite : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{BE76AA3A-C18D-4CB2-AA5B-5A46514CC5BC}");
  // The band `object` gained (true) or lost (false) the focus.
  virtual HRESULT OnFocusChangeIS(IUnknown* object, BOOL setFocus) = 0;
};

}  // namespace stashwell
