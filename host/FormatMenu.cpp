/*
 * Drives the Format submenu and its window actions from one table, so a command added there gets
 * both a menu item and an action. The menu items refer to the actions by name only; the actions
 * send their commands to the bands and are enabled according to what the bands offer.
 */
#include "host/FormatMenu.h"

#include <iostream>

#include "host/BandHost.h"
#include "platform/com/FormatCommands.h"

namespace stashwell::host {
namespace {

struct FormatItem {
  const char* label;
  const char* action;  // in the window's group "win"
  const char* accel;   // shown beside the label; null for none
  ULONG command;       // of CGID_BrowserFormat
};

constexpr FormatItem kFormatItems[] = {
    {"Bold", "format-bold", "<Control>b", FORMATCMD_BOLD},
    {"Italic", "format-italic", "<Control>i", FORMATCMD_ITALIC},
    {"Underline", "format-underline", "<Control>u", FORMATCMD_UNDERLINE},
    {"Red Text", "format-red", nullptr, FORMATCMD_TEXTCOLOR},
    {"Yellow Background", "format-yellow", nullptr, FORMATCMD_BACKCOLOR},
    {"Link\u2026", "format-link", "<Control>k", FORMATCMD_LINK},
    {"Note", "format-note", nullptr, FORMATCMD_NOTE},
};

}  // namespace

Glib::RefPtr<Gio::Menu> FormatMenu() {
  auto menu = Gio::Menu::create();
  auto text = Gio::Menu::create();   // the three text styles
  auto paint = Gio::Menu::create();  // colours
  auto add = Gio::Menu::create();    // what is added to the page
  for (const FormatItem& entry : kFormatItems) {
    auto item = Gio::MenuItem::create(entry.label, std::string("win.") + entry.action);
    // Only shown: the window hands the keys to the page first (see the header).
    if (entry.accel != nullptr)
      item->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(entry.accel));
    // The sections depend on the numeric order of the commands: up to FORMATCMD_UNDERLINE goes to
    // the text styles, then up to FORMATCMD_BACKCOLOR to the colours, and the rest to the last
    // section. Within a section the table's order holds.
    const ULONG command = entry.command;
    (command <= FORMATCMD_UNDERLINE ? text : command <= FORMATCMD_BACKCOLOR ? paint : add)
        ->append_item(item);
  }
  menu->append_section(text);
  menu->append_section(paint);
  menu->append_section(add);
  return menu;
}

void AddFormatActions(Gtk::ApplicationWindow& window, BandHost& bands) {
  for (const FormatItem& entry : kFormatItems) {
    const ULONG command = entry.command;
    const char* label = entry.label;
    // The handler keeps a reference to `bands`, which is why the actions must be removed before it
    // goes. `label` points to a string literal and stays valid.
    auto action = window.add_action(entry.action, [&bands, command, label] {
      if (FAILED(bands.Exec(CGID_BrowserFormat, command)))
        std::cerr << "stashwell: no shown toolbar carries out Format > " << label << "\n";
    });
    action->set_enabled(false);
  }
  UpdateFormatActions(window, bands);
}

void UpdateFormatActions(Gtk::ApplicationWindow& window, const BandHost& bands) {
  for (const FormatItem& entry : kFormatItems) {
    // An action that is not there, for instance after RemoveFormatActions, is passed over.
    if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(window.lookup_action(entry.action)))
      action->set_enabled(bands.Offers(CGID_BrowserFormat, entry.command));
  }
}

void RemoveFormatActions(Gtk::ApplicationWindow& window) {
  for (const FormatItem& entry : kFormatItems) window.remove_action(entry.action);
}

}  // namespace stashwell::host
