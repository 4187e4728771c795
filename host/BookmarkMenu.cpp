/*
 * Puts bookmark import and export into the File menu and carries them out by starting this same
 * program again with command-line arguments. Each action opens a file chooser, whose response
 * handler builds the arguments and hands them to BookmarkMenuWindow::Run. Export first asks the
 * explorer bar shown in the active window for its selected folder, and offers a choice only if
 * there is one.
 */
#include "host/BookmarkMenu.h"

#include <glib.h>

#include <string>
#include <vector>

#include "host/BookmarkFolderSource.h"
#include "host/BookmarkMenuWindow.h"
#include "host/BrowserApplication.h"

namespace stashwell::host {
namespace {

constexpr const char* kWhatChoice = "what";
constexpr const char* kEverything = "all";
constexpr const char* kFolderOnly = "folder";

// The link names the binary now running, so the command is the same program wherever it is
// installed. If it cannot be read, the bare name is left to the search path.
std::string OwnExecutable() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  std::string path = exe != nullptr ? exe : "stashwell";
  g_free(exe);
  return path;
}

BrowserWindow* ActiveBrowserWindow(BrowserApplication& app) {
  return dynamic_cast<BrowserWindow*>(app.get_active_window());
}

Glib::RefPtr<Gtk::FileChooserNative> Chooser(BrowserApplication& app, bool importing) {
  auto chooser = Gtk::FileChooserNative::create(
      importing ? "Import Bookmarks" : "Export Bookmarks",
      importing ? Gtk::FileChooser::Action::OPEN : Gtk::FileChooser::Action::SAVE,
      importing ? "_Import" : "_Export", "_Cancel");
  if (Gtk::Window* parent = app.get_active_window()) chooser->set_transient_for(*parent);
  chooser->set_modal(true);
  // Not the list of recent files, which holds no bookmark files and is often empty.
  chooser->set_current_folder(Gio::File::create_for_path(g_get_home_dir()));
  auto filter = Gtk::FileFilter::create();
  if (importing) {
    filter->set_name("Bookmark files (HTML, places.sqlite, Bookmarks)");
    // Lets every file through, since a file named just "Bookmarks" has no extension to match.
    filter->add_pattern("*");
  } else {
    filter->set_name("HTML");
    filter->add_pattern("*.html");
    filter->add_pattern("*.htm");
  }
  chooser->add_filter(filter);
  return chooser;
}

void ChooseImport(BrowserApplication& app) {
  auto chooser = Chooser(app, true);
  // The handler holds a reference to the chooser, which keeps the dialog alive after this function
  // returns.
  chooser->signal_response().connect([&app, chooser](int response) {
    auto file = chooser->get_file();
    // The path is empty for a file without a local path, which could not be passed on the command
    // line.
    if (response != static_cast<int>(Gtk::ResponseType::ACCEPT) || !file ||
        file->get_path().empty())
      return;
    BookmarkMenuWindow::Run(app.get_active_window(), "Import Bookmarks",
                            "Reading “" + file->get_basename() + "”…", OwnExecutable(),
                            {"--import", file->get_path(), "--progress"});
  });
  chooser->show();
}

// With a folder selected in the window's panel the chooser also asks what to export; the whole
// collection stays the first answer (and the file name follows it), as the menu promised before.
void ChooseExport(BrowserApplication& app) {
  auto chooser = Chooser(app, false);
  // Read before the dialog opens and captured by value, so the export uses the folder that was
  // named in the choice even if the selection changes meanwhile.
  const std::optional<SelectedFolder> folder = SelectedPanelFolder(app, ActiveBrowserWindow(app));
  chooser->set_current_name("bookmarks.html");
  if (folder) {
    chooser->add_choice(kWhatChoice, "Export", {kEverything, kFolderOnly},
                        {"The whole collection", "The folder “" + folder->name + "”"});
    chooser->set_choice(kWhatChoice, kEverything);
  }
  chooser->signal_response().connect([&app, chooser, folder](int response) {
    auto file = chooser->get_file();
    if (response != static_cast<int>(Gtk::ResponseType::ACCEPT) || !file ||
        file->get_path().empty())
      return;
    std::vector<std::string> args{"--export", file->get_path()};
    // The choice exists only if a folder was found, so that is tested first. The folder is passed
    // by key, not by its displayed name.
    if (folder && chooser->get_choice(kWhatChoice) == kFolderOnly) {
      args.push_back("--folder");
      args.push_back(folder->key);
    }
    BookmarkMenuWindow::Run(app.get_active_window(), "Export Bookmarks",
                            "Writing “" + file->get_basename() + "”…", OwnExecutable(), args);
  });
  chooser->show();
}

}  // namespace

// Goes through the registered explorer bars and asks those shown in this window. A bar without the
// interface gives a null source and is passed over.
std::optional<SelectedFolder> SelectedPanelFolder(BrowserApplication& app, BrowserWindow* window) {
  WindowAddons* addons = window != nullptr ? app.AddonsOf(window) : nullptr;
  if (addons == nullptr) return std::nullopt;
  for (const BandClass& type : app.addons().catalog().bands) {
    if (type.kind != BandKind::ExplorerBar || !addons->bands().IsShown(type.clsid)) continue;
    auto source = QueryAs<IBookmarkFolderSource>(addons->bands().Find(type.clsid));
    SelectedFolder folder;
    // Tests for S_OK itself, because S_FALSE (nothing selected) would pass as success.
    if (source && source->GetSelectedFolder(&folder.key, &folder.name) == S_OK &&
        !folder.key.empty())
      return folder;
  }
  return std::nullopt;
}

// The actions are registered on the application, which is why the menu items name them with the
// "app." prefix.
void AddBookmarkMenuItems(BrowserApplication& app, const Glib::RefPtr<Gio::Menu>& fileMenu) {
  app.add_action("import-bookmarks", [&app] { ChooseImport(app); });
  app.add_action("export-bookmarks", [&app] { ChooseExport(app); });
  fileMenu->append("Import Bookmarks…", "app.import-bookmarks");
  fileMenu->append("Export Bookmarks…", "app.export-bookmarks");
}

}  // namespace stashwell::host
