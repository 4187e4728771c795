#pragma once
// The toolbar's layout: its children in one row, left to right, at their natural widths. When the
// row is narrower than that, the children that do not fit are left out (not child-visible) and the
// overflow button, kept at the right end, is shown instead; it offers what was left out. So the
// window can be narrower than the toolbar.

#include <gtkmm.h>

#include <vector>

namespace stashwell {

class OverflowLayout : public Gtk::LayoutManager {
 public:
  static Glib::RefPtr<OverflowLayout> create();

  // The child shown when others do not fit; it is never left out itself.
  void SetOverflowButton(Gtk::Widget* button) { overflow_ = button; }
  // The children left out by the last allocation, in their order.
  const std::vector<Gtk::Widget*>& LeftOut() const { return leftOut_; }

 protected:
  OverflowLayout();
  Gtk::SizeRequestMode get_request_mode_vfunc(const Gtk::Widget& widget) const override;
  void measure_vfunc(const Gtk::Widget& widget, Gtk::Orientation orientation, int forSize,
                     int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void allocate_vfunc(const Gtk::Widget& widget, int width, int height, int baseline) override;

 private:
  Gtk::Widget* overflow_ = nullptr;
  std::vector<Gtk::Widget*> leftOut_;
};

}  // namespace stashwell
