#pragma once
// The real pointer (and keyboard) of an X display, driven through XTest: events that reach a
// shown view the way a reader's do. Kept apart from the tests, whose headers clash with Xlib's
// macros.

#include <gtk/gtk.h>

namespace stashwell::test {

// Set (to "1") in the environment of a test process that runs on a display of its own.
inline constexpr char kOwnDisplayMark[] = "STASHWELL_TEST_OWN_DISPLAY";

class RealPointer {
 public:
  // The pointer of the display `widget` is shown on; false when that is not an X display.
  bool Open(GtkWidget* widget);
  // Makes (x, y) of later calls relative to `widget`'s top-left corner, in `window`.
  bool SetOrigin(GtkWidget* widget, GtkWidget* window);
  void MoveTo(int x, int y);
  void Button(bool press);  // the first button
  // Types lower-case letters, digits and spaces on the keyboard, into whatever has the focus.
  void Type(const char* text);
  void Flush();

 private:
  void* display_ = nullptr;  // Display*
  int originX_ = 0;
  int originY_ = 0;
};

}  // namespace stashwell::test
