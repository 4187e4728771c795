#pragma once
// The note boxes' behaviour as the add-on's own: moving by the title bar (with pointer capture, so
// a box follows a pointer faster than itself and a drag ends on any release), resizing by the
// grip, folding, unfolding, closing and raising on focus. It runs in the add-on's isolated world,
// where a page's content security policy does not reach, so the boxes work on pages that forbid
// inline scripts, styles or images. The note script stays in the page for snapshots opened
// elsewhere; for the reader's own pointer and keyboard the add-on's handlers act first and keep
// the script's handlers out of the way.

#include "page/dom/DomDocument.h"
#include "platform/dom/PageProtocol.h"

namespace stashwell::markup {

// Installs the handlers on the document's window (once per document) and settles every box
// already in the page; kFail when the add-on's script could not run.
page::Status InstallNoteBehaviour(const dom::DomDocument& isolated);

// After a box was inserted: styles a page's policy refused are applied again through the style
// objects, images the policy refused are drawn by styles instead, and the newest box is raised
// above what the page shows at its place (cookie bars, loading screens). kFail when the box is
// not in the page, placed, afterwards.
page::Status SettleNewNoteBox(const dom::DomDocument& isolated);

// The pointer over the page while the note tool is armed: a cross hair (on) or the page's own
// (off). Made with a style sheet that is not part of the page's markup, so a snapshot saved while
// armed does not keep it.
void ShowArmedPointer(const dom::DomDocument& isolated, bool on);

}  // namespace stashwell::markup
