#pragma once
// The small window that follows one bookmarks command of the File menu. The command runs as a
// process of its own (`stashwell --import FILE --progress`, `--export FILE [--folder KEY]`); its
// output is read line by line on the main loop: "progress DONE TOTAL" lines move the bar, every
// other line is its report, shown once it has exited, and a failure is told in words.

#include <gtkmm.h>

#include <string>
#include <vector>

namespace stashwell::host {

class BookmarkMenuWindow : public Gtk::Window {
 public:
  // Starts `executable` with `args` and presents the window over `parent` (may be null), saying
  // `working` until the command reports progress or ends. The
  // window deletes itself once hidden; a command whose window was closed first runs to its end.
  static BookmarkMenuWindow* Run(Gtk::Window* parent, const std::string& title,
                                 const std::string& working, const std::string& executable,
                                 const std::vector<std::string>& args);
  ~BookmarkMenuWindow() override;

  // What the window shows, for tests.
  bool finished() const { return finished_; }
  bool succeeded() const { return succeeded_; }
  double fraction() const { return bar_.get_fraction(); }
  std::string text() const { return label_.get_text(); }

 private:
  struct Follower;
  BookmarkMenuWindow(Gtk::Window* parent, const std::string& title, const std::string& working);
  void OnLine(const std::string& line);
  void Finish(const std::string& outcome, bool ok);
  static void ReadNextLine(Follower* follower);
  static void OnLineRead(GObject* source, GAsyncResult* result, gpointer data);
  static void OnExited(GObject* source, GAsyncResult* result, gpointer data);

  Gtk::Box box_{Gtk::Orientation::VERTICAL};
  Gtk::Label label_;
  Gtk::ProgressBar bar_;
  Gtk::Button close_;
  sigc::connection pulse_;
  std::string report_;  // the command's lines other than progress
  bool finished_ = false;
  bool succeeded_ = false;
  Follower* follower_ = nullptr;  // until the command has exited
};

}  // namespace stashwell::host
