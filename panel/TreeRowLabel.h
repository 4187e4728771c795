#pragma once
// The label of a tree row. A long name ends in an ellipsis and never makes its row wider than the
// tree, as an ellipsizing label does; but a row's label is laid out once for a name that fits,
// which is nearly every name: the ellipsis is switched on only while the name is cut short. (An
// ellipsizing label lays its text out several times over to be measured, and a folder of thousands
// opened measures a couple of hundred rows at once.)

#include <gtkmm/label.h>

namespace stashwell {

class TreeRowLabel : public Gtk::Label {
 public:
  TreeRowLabel() = default;

 protected:
  // As narrow as an ellipsis, as wide as the whole name.
  void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural,
                     int& minimum_baseline, int& natural_baseline) const override;
  // Cuts the name short (with the ellipsis) when the room given is less than it needs.
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  // The width of the whole name, from the last measure across.
  mutable int textWidth_ = 0;
};

}  // namespace stashwell
