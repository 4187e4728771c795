/*
 * Looks the key names up as keycodes on the widget's X display and queues fake press and release
 * events there. The widget only selects the display: the key goes to whatever holds the keyboard
 * focus.
 */
#include "tests/toolbar/RealKeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

namespace stashwell::test {

bool PressKey(GtkWidget* widget, const char* key) {
  GdkDisplay* gdkDisplay = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_DISPLAY(gdkDisplay)) return false;
  Display* display = gdk_x11_display_get_xdisplay(gdkDisplay);
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
  // XKeysymToKeycode gives 0 when the keyboard has no key for the name, which covers misspelt
  // names too.
  if (code == 0) return false;
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
  return true;
}

bool PressKeyWith(GtkWidget* widget, const char* modifier, const char* key) {
  GdkDisplay* gdkDisplay = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_DISPLAY(gdkDisplay)) return false;
  Display* display = gdk_x11_display_get_xdisplay(gdkDisplay);
  KeyCode held = XKeysymToKeycode(display, XStringToKeysym(modifier));
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
  if (held == 0 || code == 0) return false;
  // The modifier goes down first and comes up last, so both events of the key carry it.
  XTestFakeKeyEvent(display, held, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XTestFakeKeyEvent(display, held, False, CurrentTime);
  XFlush(display);
  return true;
}

}  // namespace stashwell::test
