#include "toolbar/LinkPrompt.h"

#include <memory>

namespace stashwell {

namespace {

// Weak references, so that a late idle call finds out that either widget is gone.
struct FocusMemory {
  GWeakRef popover;
  GWeakRef previous;
  explicit FocusMemory(GtkWidget* self) {
    g_weak_ref_init(&popover, self);
    g_weak_ref_init(&previous, nullptr);
  }
  ~FocusMemory() {
    g_weak_ref_clear(&popover);
    g_weak_ref_clear(&previous);
  }
};

void GiveFocusBack(FocusMemory& memory) {
  g_autoptr(GtkWidget) self = static_cast<GtkWidget*>(g_weak_ref_get(&memory.popover));
  if (self == nullptr) return;
  g_autoptr(GtkWidget) focus = static_cast<GtkWidget*>(g_weak_ref_get(&memory.previous));
  // Only if the popover did not open again meanwhile.
  if (focus != nullptr && !gtk_widget_get_visible(self)) {
    g_weak_ref_set(&memory.previous, nullptr);
    if (gtk_widget_get_mapped(focus) && gtk_widget_get_root(focus) == gtk_widget_get_root(self))
      gtk_widget_grab_focus(focus);
  }
}

constexpr char kFocusMemoryKey[] = "stashwell-focus-memory";

// Notes the window's focus widget unless it is inside the popover (opened again from its own
// answer: the widget from before the first opening stays).
void Remember(FocusMemory& memory, GtkWidget* self) {
  GtkRoot* root = gtk_widget_get_root(self);
  GtkWidget* focus = root != nullptr ? gtk_root_get_focus(root) : nullptr;
  if (focus == nullptr || focus == self || gtk_widget_is_ancestor(focus, self)) return;
  g_weak_ref_set(&memory.previous, focus);
}

}  // namespace

void ReturnFocusOnClose(Gtk::Popover& popover) {
  GtkWidget* self = GTK_WIDGET(popover.gobj());
  auto memory = std::make_shared<FocusMemory>(self);
  g_object_set_data_full(
      G_OBJECT(self), kFocusMemoryKey, new std::shared_ptr<FocusMemory>(memory),
      [](gpointer data) { delete static_cast<std::shared_ptr<FocusMemory>*>(data); });
  popover.signal_show().connect([self, memory] { Remember(*memory, self); });
  // From the main loop: GTK moves the focus on by itself once the popover is hidden.
  popover.signal_closed().connect(
      [memory] { Glib::signal_idle().connect_once([memory] { GiveFocusBack(*memory); }); });
}

void PopupKeepingFocus(Gtk::Popover& popover) {
  // Noted before the popup: a popover may take the focus while it is mapped, before its "show".
  GtkWidget* self = GTK_WIDGET(popover.gobj());
  auto* memory = static_cast<std::shared_ptr<FocusMemory>*>(
      g_object_get_data(G_OBJECT(self), kFocusMemoryKey));
  if (memory != nullptr) Remember(**memory, self);
  popover.popup();
}

LinkPrompt::LinkPrompt() {
  box_.set_margin(6);
  title_.set_halign(Gtk::Align::START);
  // Enter answers through the entry's own signal only: a default widget as well would take the
  // same key press a second time and close the refusal that the answer may bring.
  entry_.set_width_chars(40);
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
  ReturnFocusOnClose(popover_);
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
  PopupKeepingFocus(popover_);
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
  PopupKeepingFocus(popover_);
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
