#pragma once
// HWND is a GtkWidget* in disguise. These conversions need no GTK headers.

#include "platform/com/Types.h"

typedef struct _GtkWidget GtkWidget;

namespace stashwell {

inline HWND HwndFromWidget(GtkWidget* widget) { return reinterpret_cast<HWND>(widget); }
inline GtkWidget* WidgetFromHwnd(HWND window) { return reinterpret_cast<GtkWidget*>(window); }

}  // namespace stashwell
