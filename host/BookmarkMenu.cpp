#include "host/BookmarkMenu.h"

#include <gio/gio.h>
#include <glib.h>

#include <string>
#include <vector>

namespace stashwell::host {
namespace {

// The window that follows one command: a pulsing bar while it runs, then its report.
class CommandWindow : public Gtk::Window {
 public:
  CommandWindow(Gtk::Window* parent, const std::string& title) {
    set_title(title);
    set_default_size(420, -1);
    if (parent != nullptr) set_transient_for(*parent);
    set_modal(true);
    box_.set_margin(16);
    box_.set_spacing(12);
    label_.set_wrap(true);
    label_.set_xalign(0);
    label_.set_selectable(true);
    label_.set_text("Working…");
    close_.set_label("Close");
    close_.set_halign(Gtk::Align::END);
    close_.set_sensitive(false);
    close_.signal_clicked().connect([this] { hide(); });
    box_.append(label_);
    box_.append(bar_);
    box_.append(close_);
    set_child(box_);
    pulse_ = Glib::signal_timeout().connect([this] { return bar_.pulse(), true; }, 120);
  }

  void Finish(const std::string& report, bool ok) {
    pulse_.disconnect();
    bar_.set_fraction(ok ? 1.0 : 0.0);
    label_.set_text(report);
    close_.set_sensitive(true);
    close_.grab_focus();
  }

 private:
  Gtk::Box box_{Gtk::Orientation::VERTICAL};
  Gtk::Label label_;
  Gtk::ProgressBar bar_;
  Gtk::Button close_;
  sigc::connection pulse_;
};

// The command's output without its "progress DONE TOTAL" lines.
std::string WithoutProgress(const std::string& output) {
  std::string kept;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    end = end == std::string::npos ? output.size() : end + 1;
    if (output.compare(start, 9, "progress ") != 0) kept += output.substr(start, end - start);
    start = end;
  }
  return kept;
}

std::string OwnExecutable() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  std::string path = exe != nullptr ? exe : "stashwell";
  g_free(exe);
  return path;
}

// Runs this program with `args` and shows its report in a window over `parent`.
void RunCommand(Gtk::Window* parent, const std::string& title,
                const std::vector<std::string>& args) {
  auto* window = new CommandWindow(parent, title);
  window->signal_hide().connect([window] { delete window; });
  window->present();
  std::vector<const char*> argv{nullptr};
  const std::string exe = OwnExecutable();
  argv[0] = exe.c_str();
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(
      argv.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &error);
  if (process == nullptr) {
    window->Finish(error->message, false);
    g_error_free(error);
    return;
  }
  // The window may be closed first; the report then goes nowhere.
  struct Pending {
    CommandWindow* window;
    bool closed = false;
  };
  auto* pending = new Pending{window};
  window->signal_hide().connect([pending] { pending->closed = true; }, false);
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<Pending*>(data);
        gchar* out = nullptr;
        gchar* err = nullptr;
        auto* child = G_SUBPROCESS(source);
        bool finished = g_subprocess_communicate_utf8_finish(child, result, &out, &err, nullptr);
        bool ok = finished && g_subprocess_get_if_exited(child) &&
                  g_subprocess_get_exit_status(child) == 0;
        std::string report = WithoutProgress(out ? out : "") + (err ? err : "");
        if (!state->closed) state->window->Finish(report.empty() ? "Done." : report, ok);
        g_free(out);
        g_free(err);
        g_object_unref(child);
        delete state;
      },
      pending);
}

Gtk::Window* ActiveWindow(Gtk::Application& app) { return app.get_active_window(); }

void ChooseFile(Gtk::Application& app, bool importing) {
  auto chooser = Gtk::FileChooserNative::create(
      importing ? "Import Bookmarks" : "Export Bookmarks",
      importing ? Gtk::FileChooser::Action::OPEN : Gtk::FileChooser::Action::SAVE,
      importing ? "_Import" : "_Export", "_Cancel");
  if (Gtk::Window* parent = ActiveWindow(app)) chooser->set_transient_for(*parent);
  if (!importing) chooser->set_current_name("bookmarks.html");
  auto filter = Gtk::FileFilter::create();
  filter->set_name(importing ? "Bookmark files (HTML, places.sqlite, Bookmarks)" : "HTML");
  if (importing) {
    filter->add_pattern("*");
  } else {
    filter->add_pattern("*.html");
  }
  chooser->add_filter(filter);
  chooser->signal_response().connect([&app, chooser, importing](int response) {
    if (response != static_cast<int>(Gtk::ResponseType::ACCEPT)) return;
    auto file = chooser->get_file();
    if (!file || file->get_path().empty()) return;
    if (importing) {
      RunCommand(ActiveWindow(app), "Import Bookmarks", {"--import", file->get_path(), "--progress"});
    } else {
      RunCommand(ActiveWindow(app), "Export Bookmarks", {"--export", file->get_path()});
    }
  });
  chooser->show();
}

}  // namespace

void AddBookmarkMenuItems(Gtk::Application& app, const Glib::RefPtr<Gio::Menu>& fileMenu) {
  app.add_action("import-bookmarks", [&app] { ChooseFile(app, true); });
  app.add_action("export-bookmarks", [&app] { ChooseFile(app, false); });
  fileMenu->append("Import Bookmarks…", "app.import-bookmarks");
  fileMenu->append("Export Bookmarks…", "app.export-bookmarks");
}

}  // namespace stashwell::host
