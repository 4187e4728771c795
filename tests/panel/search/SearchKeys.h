#pragma once
// Keys pressed on the real keyboard of the X display a widget is shown on, through XTest, with
// modifiers held. Kept apart from the tests, whose headers clash with Xlib's macros.

#include <gtk/gtk.h>

#include <initializer_list>

namespace stashwell::test {

// Presses the keys with the X keysym names in `keys` in order, then releases them in reverse
// ("Control_L", "f" is Ctrl+F); false when a name has no key.
bool PressKeys(GtkWidget* widget, std::initializer_list<const char*> keys);

}  // namespace stashwell::test
