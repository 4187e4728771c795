#pragma once
// The band across the top of a browser window that tells the reader of a problem that stands
// (the collection cannot be written): a warning icon and the problem in words, shown at once and
// kept until the problem is gone.

#include <gtkmm.h>

#include <string>

namespace stashwell::host {

class ProblemBanner : public Gtk::Revealer {
 public:
  ProblemBanner();

  // Shows `text`, or hides the banner when it is empty.
  void Show(const std::string& text);
  // What the banner shows; empty while hidden.
  const std::string& text() const { return text_; }
  Gtk::Label& label() { return label_; }

 private:
  Gtk::Box box_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Image icon_;
  Gtk::Label label_;
  std::string text_;
};

}  // namespace stashwell::host
