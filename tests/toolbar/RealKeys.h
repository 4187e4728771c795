#pragma once
// Named keys (Return, Escape, ...) pressed and released on the real keyboard of the X display a
// widget is shown on, through XTest. Kept apart from the tests, whose headers clash with Xlib's
// macros.

#include <gtk/gtk.h>

namespace stashwell::test {

// Presses and releases the key with the X keysym name `key`; false when that is not possible.
bool PressKey(GtkWidget* widget, const char* key);
// The same with the modifier key `modifier` ("Control_L", ...) held down.
bool PressKeyWith(GtkWidget* widget, const char* modifier, const char* key);

}  // namespace stashwell::test
