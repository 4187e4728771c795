#include "panel/TreeRowLabel.h"

#include <pango/pango.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace stashwell {
namespace {

// The narrowest an ellipsizing label in `layout`'s font gets (its text reduced to the ellipsis),
// measured once per font: every row of the tree has the same.
int EllipsisWidth(PangoLayout* layout) {
  static std::vector<std::pair<PangoFontDescription*, int>> known;
  const PangoFontDescription* font =
      pango_context_get_font_description(pango_layout_get_context(layout));
  for (const auto& [description, width] : known)
    if (font != nullptr && pango_font_description_equal(description, font)) return width;
  PangoLayout* smallest = pango_layout_copy(layout);
  pango_layout_set_ellipsize(smallest, PANGO_ELLIPSIZE_END);
  pango_layout_set_width(smallest, 0);
  PangoRectangle logical;
  pango_layout_get_extents(smallest, nullptr, &logical);
  g_object_unref(smallest);
  const int width = PANGO_PIXELS_CEIL(logical.width);
  if (font != nullptr) known.emplace_back(pango_font_description_copy(font), width);
  return width;
}

}  // namespace

void TreeRowLabel::measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum,
                                 int& natural, int& minimum_baseline, int& natural_baseline) const {
  Gtk::Label::measure_vfunc(orientation, for_size, minimum, natural, minimum_baseline,
                            natural_baseline);
  if (orientation != Gtk::Orientation::HORIZONTAL) return;
  textWidth_ = natural;
  // Not cut short now, the label would ask for its whole width: it asks for what it would as an
  // ellipsizing label.
  if (get_ellipsize() == Pango::EllipsizeMode::NONE)
    minimum = std::min(minimum, EllipsisWidth(gtk_label_get_layout(const_cast<GtkLabel*>(gobj()))));
}

void TreeRowLabel::size_allocate_vfunc(int width, int height, int baseline) {
  // Switching asks for a new layout pass, in which the label is measured and given its room again.
  const auto mode = width < textWidth_ ? Pango::EllipsizeMode::END : Pango::EllipsizeMode::NONE;
  if (mode != get_ellipsize()) set_ellipsize(mode);
  Gtk::Label::size_allocate_vfunc(width, height, baseline);
}

}  // namespace stashwell
