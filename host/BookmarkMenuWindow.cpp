#include "host/BookmarkMenuWindow.h"

#include <gio/gio.h>
#include <glib.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string_view>
#include <utility>

namespace stashwell::host {
namespace {

// "progress DONE TOTAL" with DONE <= TOTAL and TOTAL > 0; nullopt for any other line.
std::optional<std::pair<unsigned long long, unsigned long long>> ProgressOf(
    const std::string& line) {
  unsigned long long done = 0, total = 0;
  int used = 0;
  if (std::sscanf(line.c_str(), "progress %llu %llu%n", &done, &total, &used) != 2 ||
      static_cast<size_t>(used) != line.size() || total == 0 || done > total) {
    return std::nullopt;
  }
  return std::make_pair(done, total);
}

// A line of the command's report as the window shows it: without the program's name or the
// log domain and time of a GLib message in front, which suit a terminal but not a window of that
// program, and starting with a capital.
std::string ForTheWindow(std::string line) {
  constexpr std::string_view kPrefix = "stashwell: ";
  static const std::regex kLogPrefix(
      R"(^(\(\S+\): )?Stashwell-[A-Za-z]+( \*\*)?: ([0-9:.]+: )?)");
  if (line.rfind(kPrefix, 0) == 0) line.erase(0, kPrefix.size());
  line = std::regex_replace(line, kLogPrefix, "", std::regex_constants::format_first_only);
  if (!line.empty() && line[0] >= 'a' && line[0] <= 'z')
    line[0] = static_cast<char>(line[0] - 'a' + 'A');
  return line;
}

// Why the command gave no success, when it said nothing itself.
std::string ExitInWords(GSubprocess* process) {
  if (g_subprocess_get_if_signaled(process)) {
    return "The command stopped before it finished (signal " +
           std::to_string(g_subprocess_get_term_sig(process)) + ").";
  }
  return "The command failed (exit status " +
         std::to_string(g_subprocess_get_exit_status(process)) + ").";
}

}  // namespace

// The running command: its process and its output, read until the end. It outlives the window
// when the reader closes that first, so the pipe is drained and the process reaped.
struct BookmarkMenuWindow::Follower {
  BookmarkMenuWindow* window = nullptr;
  GSubprocess* process = nullptr;
  GDataInputStream* lines = nullptr;
  ~Follower() {
    if (lines != nullptr) g_object_unref(lines);
    if (process != nullptr) g_object_unref(process);
  }
};

BookmarkMenuWindow::BookmarkMenuWindow(Gtk::Window* parent, const std::string& title,
                                       const std::string& working) {
  set_title(title);
  set_default_size(420, -1);
  if (parent != nullptr) set_transient_for(*parent);
  set_modal(true);
  box_.set_margin(16);
  box_.set_spacing(12);
  label_.set_wrap(true);
  label_.set_xalign(0);
  // Selectable only once there is a report to copy: a selectable label would take the focus and
  // show its text selected while the command runs.
  label_.set_text(working);
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 title.c_str(), -1);
  close_.set_label("_Close");
  close_.set_use_underline(true);
  close_.set_halign(Gtk::Align::END);
  close_.set_sensitive(false);
  close_.signal_clicked().connect([this] { hide(); });
  // Escape closes the window once there is nothing left to follow, as Close does.
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType) {
        if (keyval != GDK_KEY_Escape || !finished_) return false;
        hide();
        return true;
      },
      false);
  add_controller(keys);
  box_.append(label_);
  box_.append(bar_);
  box_.append(close_);
  set_child(box_);
  // Until the first progress line (reading a large file takes a while) the bar only pulses.
  pulse_ = Glib::signal_timeout().connect([this] { return bar_.pulse(), true; }, 120);
}

BookmarkMenuWindow::~BookmarkMenuWindow() {
  pulse_.disconnect();
  if (follower_ != nullptr) follower_->window = nullptr;
}

BookmarkMenuWindow* BookmarkMenuWindow::Run(Gtk::Window* parent, const std::string& title,
                                            const std::string& working,
                                            const std::string& executable,
                                            const std::vector<std::string>& args) {
  auto* window = new BookmarkMenuWindow(parent, title, working);
  // Deleted from the main loop, not from inside its own hide handler.
  window->signal_hide().connect(
      [window] { Glib::signal_idle().connect_once([window] { delete window; }); });
  window->present();
  std::vector<const char*> argv{executable.c_str()};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  // The report and the problems arrive in one stream, in the order the command wrote them.
  GSubprocess* process =
      g_subprocess_newv(argv.data(),
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_MERGE),
                        &error);
  if (process == nullptr) {
    window->Finish(std::string("The command could not be started: ") + error->message, false);
    g_error_free(error);
    return window;
  }
  auto* follower = new Follower;
  follower->window = window;
  follower->process = process;
  follower->lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  window->follower_ = follower;
  ReadNextLine(follower);
  return window;
}

void BookmarkMenuWindow::ReadNextLine(Follower* follower) {
  g_data_input_stream_read_line_async(follower->lines, G_PRIORITY_DEFAULT, nullptr,
                                      &BookmarkMenuWindow::OnLineRead, follower);
}

void BookmarkMenuWindow::OnLineRead(GObject*, GAsyncResult* result, gpointer data) {
  auto* follower = static_cast<Follower*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish(follower->lines, result, &length, nullptr);
  if (line == nullptr) {
    // The end of the output (or a broken pipe): what counts now is how the process ended.
    g_subprocess_wait_async(follower->process, nullptr, &BookmarkMenuWindow::OnExited, follower);
    return;
  }
  // File names in the report need not be UTF-8; the label needs it.
  char* valid = g_utf8_make_valid(line, static_cast<gssize>(length));
  if (follower->window != nullptr) follower->window->OnLine(valid);
  g_free(valid);
  g_free(line);
  ReadNextLine(follower);
}

void BookmarkMenuWindow::OnExited(GObject*, GAsyncResult* result, gpointer data) {
  auto* follower = static_cast<Follower*>(data);
  const bool waited = g_subprocess_wait_finish(follower->process, result, nullptr);
  const bool ok = waited && g_subprocess_get_if_exited(follower->process) &&
                  g_subprocess_get_exit_status(follower->process) == 0;
  if (BookmarkMenuWindow* window = follower->window) {
    window->follower_ = nullptr;
    std::string outcome = window->report_;
    if (!ok && waited && (outcome.empty() || !g_subprocess_get_if_exited(follower->process)))
      outcome += ExitInWords(follower->process);
    if (outcome.empty()) outcome = ok ? "Done." : "The command failed.";
    window->Finish(outcome, ok);
  }
  delete follower;
}

void BookmarkMenuWindow::OnLine(const std::string& line) {
  if (auto progress = ProgressOf(line)) {
    pulse_.disconnect();
    const auto [done, total] = *progress;
    bar_.set_fraction(static_cast<double>(done) / static_cast<double>(total));
    label_.set_text("Adding entries: " + std::to_string(done) + " of " + std::to_string(total));
    return;
  }
  if (line.empty()) return;  // GLib puts one before a warning
  if (!report_.empty()) report_ += '\n';
  report_ += ForTheWindow(line);
}

void BookmarkMenuWindow::Finish(const std::string& outcome, bool ok) {
  pulse_.disconnect();
  finished_ = true;
  succeeded_ = ok;
  bar_.set_fraction(ok ? 1.0 : 0.0);
  bar_.set_visible(ok);
  label_.set_text(outcome);
  label_.set_selectable(true);
  close_.set_sensitive(true);
  close_.grab_focus();
}

}  // namespace stashwell::host
