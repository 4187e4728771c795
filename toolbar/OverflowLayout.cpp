#include "toolbar/OverflowLayout.h"

#include <algorithm>

namespace stashwell {
namespace {

int NaturalWidth(Gtk::Widget& child) {
  int minimum = 0, natural = 0, ignored = 0;
  child.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
  return natural;
}

// The children that take part in the row: shown ones, the overflow button and popovers (which
// place themselves) apart.
template <typename Each>
void ForRowChildren(const Gtk::Widget& widget, const Gtk::Widget* overflow, Each each) {
  auto& parent = const_cast<Gtk::Widget&>(widget);
  for (Gtk::Widget* child = parent.get_first_child(); child; child = child->get_next_sibling()) {
    if (child != overflow && child->get_visible() && !GTK_IS_NATIVE(child->gobj())) each(*child);
  }
}

}  // namespace

Glib::RefPtr<OverflowLayout> OverflowLayout::create() {
  return Glib::make_refptr_for_instance<OverflowLayout>(new OverflowLayout());
}

OverflowLayout::OverflowLayout() : Glib::ObjectBase("StashwellOverflowLayout") {}

Gtk::SizeRequestMode OverflowLayout::get_request_mode_vfunc(const Gtk::Widget&) const {
  return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void OverflowLayout::measure_vfunc(const Gtk::Widget& widget, Gtk::Orientation orientation, int,
                                   int& minimum, int& natural, int& minimumBaseline,
                                   int& naturalBaseline) const {
  minimum = natural = 0;
  minimumBaseline = naturalBaseline = -1;
  auto measure = [orientation](Gtk::Widget& child, int& min, int& nat) {
    int ignored = 0;
    child.measure(orientation, -1, min, nat, ignored, ignored);
  };
  int overflowMin = 0, overflowNat = 0;
  if (overflow_ != nullptr) measure(*overflow_, overflowMin, overflowNat);
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    // As narrow as the overflow button; as wide as every child side by side.
    minimum = overflowMin;
    ForRowChildren(widget, overflow_, [&](Gtk::Widget& child) {
      int min = 0, nat = 0;
      measure(child, min, nat);
      natural += nat;
    });
    natural = std::max(natural, minimum);
    return;
  }
  // As tall as the tallest child, the overflow button included, so larger text is not cut.
  minimum = overflowMin;
  natural = overflowNat;
  ForRowChildren(widget, overflow_, [&](Gtk::Widget& child) {
    int min = 0, nat = 0;
    measure(child, min, nat);
    minimum = std::max(minimum, min);
    natural = std::max(natural, nat);
  });
}

void OverflowLayout::allocate_vfunc(const Gtk::Widget& widget, int width, int height, int) {
  std::vector<Gtk::Widget*> row;
  int total = 0;
  ForRowChildren(widget, overflow_, [&](Gtk::Widget& child) {
    row.push_back(&child);
    total += NaturalWidth(child);
  });
  const bool overflowing = total > width && overflow_ != nullptr;
  const int overflowWidth = overflowing ? NaturalWidth(*overflow_) : 0;
  const int room = width - overflowWidth;
  leftOut_.clear();
  int x = 0;
  bool full = false;
  for (Gtk::Widget* child : row) {
    const int w = NaturalWidth(*child);
    full = full || (overflowing && x + w > room);
    // Children left out are hidden from drawing and input for this allocation only (the way
    // GTK's own containers do it), so no new size request follows.
    child->set_child_visible(!full);
    if (full) {
      leftOut_.push_back(child);
      continue;
    }
    child->size_allocate(Gtk::Allocation(x, 0, w, height), -1);
    x += w;
  }
  if (overflow_ != nullptr) {
    overflow_->set_child_visible(overflowing);
    if (overflowing) {
      overflow_->size_allocate(Gtk::Allocation(width - overflowWidth, 0, overflowWidth, height),
                               -1);
    }
  }
}

}  // namespace stashwell
