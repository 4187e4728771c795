/*
 * Turns every key name into a keycode before sending any event, so a name without a key returns
 * false with nothing left held down.
 */
#include "tests/panel/search/SearchKeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

#include <vector>

namespace stashwell::test {

bool PressKeys(GtkWidget* widget, std::initializer_list<const char*> keys) {
  GdkDisplay* gdkDisplay = gtk_widget_get_display(widget);
  // A Wayland display, for one, has no Xlib connection for XTest to use.
  if (!GDK_IS_X11_DISPLAY(gdkDisplay)) return false;
  Display* display = gdk_x11_display_get_xdisplay(gdkDisplay);
  std::vector<KeyCode> codes;
  for (const char* key : keys) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
    if (code == 0) return false;
    codes.push_back(code);
  }
  for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it)
    XTestFakeKeyEvent(display, *it, False, CurrentTime);
  // Xlib buffers requests; this sends them without waiting for the server, so callers must wait
  // for the effect.
  XFlush(display);
  return true;
}

}  // namespace stashwell::test
