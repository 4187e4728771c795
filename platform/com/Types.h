#pragma once
// Plain types of the component interfaces: fixed-width integers under their conventional names, the
// window handle, rectangles, points and the key message that bands receive.

#include <cstdint>

namespace stashwell {

using BOOL = int32_t;  // non-zero is true
using DWORD = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using COLORREF = uint32_t;  // 0x00BBGGRR

}  // namespace stashwell

// The same definitions as GLib's, so either header may come first.
#ifndef FALSE
#define FALSE (0)
#endif
#ifndef TRUE
#define TRUE (!FALSE)
#endif

namespace stashwell {

// A window handle. In this GUI a band hands its host a widget, so an HWND is a GtkWidget* that the
// component layer never looks into; see platform/com/WindowHandle.h for the conversions.
struct HWND__;
using HWND = HWND__*;

struct POINTL {
  LONG x = 0;
  LONG y = 0;
};

struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};

// Key messages handed to bands. keyval and modifiers are GDK's (GdkModifierType bits), keycode the
// hardware code; hwnd is the widget that had the focus.
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  UINT keyval = 0;
  UINT keycode = 0;
  UINT modifiers = 0;
};

}  // namespace stashwell
