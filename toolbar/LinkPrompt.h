#pragma once
// The hyperlink command's question: a small popover under the toolbar's link button, prefilled
// with the selection's current link. A popover stays inside the browser window, so the page keeps
// its selection while the reader types.

#include <gtkmm.h>

#include <string>

#include "markup/ILinkPrompt.h"

namespace stashwell {

// When `popover` closes, gives the keyboard focus back to the widget that had it before the
// popover opened (the page), instead of letting GTK move it on to the next toolbar widget.
void ReturnFocusOnClose(Gtk::Popover& popover);
// Pops up a popover set up by ReturnFocusOnClose, noting first where the focus is.
void PopupKeepingFocus(Gtk::Popover& popover);

class LinkPrompt final : public ILinkPrompt {
 public:
  LinkPrompt();
  ~LinkPrompt() override;

  // The widget the popover points at (the link button); set before the first question.
  void SetAnchor(Gtk::Widget* anchor);

  void AskLinkAddress(const std::string& current, Answer answer) override;
  void ShowLinkRefused(const std::string& message) override;

  // While a question is open: the address field, and its two answers (as the buttons give them).
  bool IsAsking() const { return static_cast<bool>(answer_); }
  Gtk::Entry& entry() { return entry_; }
  void Accept();
  void Cancel();
  const std::string& RefusedMessage() const { return refused_; }
  // True while the popover is up (a question or a refusal).
  bool IsShown() const { return popover_.get_visible(); }

 private:
  void Reply(std::optional<std::string> address);

  Gtk::Popover popover_;
  Gtk::Box box_{Gtk::Orientation::VERTICAL, 6};
  Gtk::Label title_{"Link address (empty removes the link):"};
  Gtk::Entry entry_;
  Gtk::Label refusedLabel_;
  Gtk::Box buttons_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Button cancel_{"Cancel"};
  Gtk::Button ok_{"OK"};
  Answer answer_;
  std::string refused_;
};

}  // namespace stashwell
