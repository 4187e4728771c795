/*
 * Shows a standing problem as a strip that slides open while there is text and shut when the text
 * is empty. The colours come from a style sheet installed once for the display and matched through
 * a CSS class on the inner box.
 */
#include "host/ProblemBanner.h"

namespace stashwell::host {
namespace {

// Dark text on a light amber ground, readable in light and dark themes alike.
constexpr char kBannerCss[] = R"css(
.stashwell-problem { background-color: #fcefc4; color: #3b2c00; padding: 6px 10px;
                     border-bottom: 1px solid #d9b54a; }
.stashwell-problem image { color: #a86800; }
)css";

void InstallBannerCss() {
  // The flag is set only after the sheet is installed, so a call made without a display leaves it
  // to a later banner to try again.
  static bool installed = false;
  auto display = Gdk::Display::get_default();
  if (installed || !display) return;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(kBannerCss);
  Gtk::StyleContext::add_provider_for_display(display, provider,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  installed = true;
}

}  // namespace

ProblemBanner::ProblemBanner() {
  InstallBannerCss();
  icon_.set_from_icon_name("dialog-warning-symbolic");
  label_.set_wrap(true);
  label_.set_xalign(0);
  label_.set_hexpand(true);
  label_.set_selectable(true);
  box_.add_css_class("stashwell-problem");
  box_.append(icon_);
  box_.append(label_);
  // Gives screen readers a name for the strip; -1 ends the argument list.
  gtk_accessible_update_property(GTK_ACCESSIBLE(box_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Collection problem", -1);
  set_child(box_);
  set_transition_type(Gtk::RevealerTransitionType::SLIDE_DOWN);
  set_transition_duration(150);
  set_reveal_child(false);
}

void ProblemBanner::Show(const std::string& text) {
  text_ = text;
  label_.set_text(text);
  set_reveal_child(!text.empty());
}

}  // namespace stashwell::host
