#pragma once
// File ▸ Import Bookmarks… and Export Bookmarks…: the reader picks a file, and `stashwell --import`
// or `--export` runs as a process of its own (its changes reach every panel, this window's too)
// while a small window shows that it works and then what it did.

#include <gtkmm.h>

namespace stashwell::host {

// Adds the actions app.import-bookmarks and app.export-bookmarks to `app` and their items to
// `fileMenu`.
void AddBookmarkMenuItems(Gtk::Application& app, const Glib::RefPtr<Gio::Menu>& fileMenu);

}  // namespace stashwell::host
