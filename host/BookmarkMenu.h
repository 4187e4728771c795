#pragma once
// File ▸ Import Bookmarks… and Export Bookmarks…: the reader picks a file (and, for an export while
// a folder is selected in the window's panel, whether to export that folder or everything), and
// `stashwell --import` or `--export` runs as a process of its own (its changes reach every panel,
// this window's too) while a BookmarkMenuWindow follows it.

#include <gtkmm.h>

#include <optional>
#include <string>

namespace stashwell::host {

class BrowserApplication;
class BrowserWindow;

// Adds the actions app.import-bookmarks and app.export-bookmarks to `app` and their items to
// `fileMenu`.
void AddBookmarkMenuItems(BrowserApplication& app, const Glib::RefPtr<Gio::Menu>& fileMenu);

struct SelectedFolder {
  std::string key;
  std::string name;
};
// The folder selected in the explorer bar shown in `window` (one that answers
// IBookmarkFolderSource); nullopt when none is shown or nothing below the root is selected.
std::optional<SelectedFolder> SelectedPanelFolder(BrowserApplication& app, BrowserWindow* window);

}  // namespace stashwell::host
