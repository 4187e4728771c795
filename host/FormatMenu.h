#pragma once
// Format ▸ Bold, Italic, Underline, Red Text, Yellow Background, Link…, Note: the browser's Format
// commands (platform/com/FormatCommands.h), which a shown band that formats the page's selection
// carries out. The menu shows the shortcuts that band answers on the page; the keys themselves
// stay with the page first, so an editable field that uses one keeps it.

#include <gtkmm.h>

namespace stashwell::host {

class BandHost;

// The Format submenu for the menu bar; its items run the window actions win.format-*.
Glib::RefPtr<Gio::Menu> FormatMenu();

// The actions win.format-* of `window`, each running its command on a band of `bands`. They are
// enabled while a shown band offers their command: call UpdateFormatActions whenever a band is
// shown or hidden, and RemoveFormatActions before `bands` goes.
void AddFormatActions(Gtk::ApplicationWindow& window, BandHost& bands);
void UpdateFormatActions(Gtk::ApplicationWindow& window, const BandHost& bands);
void RemoveFormatActions(Gtk::ApplicationWindow& window);

}  // namespace stashwell::host
