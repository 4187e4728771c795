/*
 * Sends pointer and key events through XTest over the X connection that GTK already has open. Open
 * must succeed first, since it stores the connection the other methods use; SetOrigin then fixes
 * the offset that MoveTo adds to its points. Each sending method ends in Flush, because Xlib
 * otherwise keeps requests in its output buffer.
 */
#include "tests/markup/RealPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

namespace stashwell::test {

bool RealPointer::Open(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  display_ = gdk_x11_display_get_xdisplay(display);
  int event = 0, error = 0, major = 0, minor = 0;
  return XTestQueryExtension(static_cast<Display*>(display_), &event, &error, &major, &minor);
}

bool RealPointer::SetOrigin(GtkWidget* widget, GtkWidget* window) {
  graphene_point_t corner = GRAPHENE_POINT_INIT(0, 0), inWindow;
  if (display_ == nullptr || !gtk_widget_compute_point(widget, window, &corner, &inWindow)) {
    return false;
  }
  auto* display = static_cast<Display*>(display_);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  Window child = 0;
  // Turns the corner from window to root coordinates and keeps it as the origin. With an origin of
  // (30, 40), MoveTo(100, 50) puts the pointer at (130, 90) on the screen.
  return XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface),
                               DefaultRootWindow(display), static_cast<int>(inWindow.x),
                               static_cast<int>(inWindow.y), &originX_, &originY_, &child);
}

void RealPointer::MoveTo(int x, int y) {
  XTestFakeMotionEvent(static_cast<Display*>(display_), -1, originX_ + x, originY_ + y,
                       CurrentTime);
  Flush();
}

void RealPointer::Button(bool press) {
  XTestFakeButtonEvent(static_cast<Display*>(display_), 1, press ? True : False, CurrentTime);
  Flush();
}

void RealPointer::Type(const char* text) {
  auto* display = static_cast<Display*>(display_);
  for (const char* c = text; *c != '\0'; ++c) {
    char name[2] = {*c, '\0'};
    // A letter or digit is its own keysym name, a space is not. A character with no key gives 0
    // and is skipped.
    KeyCode key = XKeysymToKeycode(display, XStringToKeysym(*c == ' ' ? "space" : name));
    if (key == 0) continue;
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
  }
  Flush();
}

void RealPointer::Flush() { XFlush(static_cast<Display*>(display_)); }

}  // namespace stashwell::test
