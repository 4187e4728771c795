#pragma once
// The browser's Format commands: its Format menu runs them on whichever shown band offers them,
// through that band's IOleCommandTarget (QueryStatus and Exec with the group below). A band that
// formats the page's selection answers them.

#include "platform/com/OleInterfaces.h"

namespace stashwell {

constexpr GUID CGID_BrowserFormat = GuidLiteral("{9724A2C1-1A0A-4AD9-85A0-CBC88D44E49F}");

// Command numbers of CGID_BrowserFormat.
enum BrowserFormatCommand : ULONG {
  FORMATCMD_BOLD = 1,
  FORMATCMD_ITALIC = 2,
  FORMATCMD_UNDERLINE = 3,
  FORMATCMD_TEXTCOLOR = 4,  // red text, or the red taken off again
  FORMATCMD_BACKCOLOR = 5,  // yellow background, or the yellow taken off again
  FORMATCMD_LINK = 6,       // asks for the address; an empty answer removes the link
  FORMATCMD_NOTE = 7,       // arms the page: the next click places a note box
};

}  // namespace stashwell
