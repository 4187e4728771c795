#include "toolbar/LinkPrompt.h"

namespace stashwell {

LinkPrompt::LinkPrompt() {
  box_.set_margin(6);
  title_.set_halign(Gtk::Align::START);
  entry_.set_width_chars(40);
  entry_.set_activates_default(true);
  refusedLabel_.set_wrap(true);
  refusedLabel_.set_max_width_chars(40);
  buttons_.set_halign(Gtk::Align::END);
  buttons_.append(cancel_);
  buttons_.append(ok_);
  box_.append(title_);
  box_.append(entry_);
  box_.append(refusedLabel_);
  box_.append(buttons_);
  popover_.set_child(box_);
  popover_.set_default_widget(ok_);
  entry_.signal_activate().connect([this] { Accept(); });
  ok_.signal_clicked().connect([this] { Accept(); });
  cancel_.signal_clicked().connect([this] { Cancel(); });
  // Closing the popover any other way (Escape, a click elsewhere) is a cancel.
  popover_.signal_closed().connect([this] {
    if (IsAsking()) Reply(std::nullopt);
  });
}

LinkPrompt::~LinkPrompt() {
  answer_ = nullptr;
  if (popover_.get_parent() != nullptr) popover_.unparent();
}

void LinkPrompt::SetAnchor(Gtk::Widget* anchor) {
  if (popover_.get_parent() != nullptr) popover_.unparent();
  if (anchor != nullptr) popover_.set_parent(*anchor);
}

void LinkPrompt::AskLinkAddress(const std::string& current, Answer answer) {
  if (IsAsking()) Reply(std::nullopt);  // one question at a time: the older one is cancelled
  answer_ = std::move(answer);
  if (popover_.get_parent() == nullptr) {
    Reply(std::nullopt);
    return;
  }
  title_.set_text("Link address (empty removes the link):");
  entry_.set_text(current);
  entry_.set_visible(true);
  cancel_.set_visible(true);
  refusedLabel_.set_visible(false);
  popover_.popup();
  entry_.grab_focus();
}

void LinkPrompt::ShowLinkRefused(const std::string& message) {
  refused_ = message;
  if (popover_.get_parent() == nullptr) return;
  title_.set_text("The link was not made.");
  refusedLabel_.set_text(message);
  refusedLabel_.set_visible(true);
  entry_.set_visible(false);
  cancel_.set_visible(false);
  popover_.popup();
}

void LinkPrompt::Accept() {
  if (!IsAsking()) {
    popover_.popdown();
    return;
  }
  Reply(std::string(entry_.get_text()));
}

void LinkPrompt::Cancel() { Reply(std::nullopt); }

void LinkPrompt::Reply(std::optional<std::string> address) {
  Answer answer = std::move(answer_);
  answer_ = nullptr;
  popover_.popdown();
  if (answer) answer(std::move(address));
}

}  // namespace stashwell
