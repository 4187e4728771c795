#pragma once
// The clearing walk of the colour toggles: below an element, children first, an inline yellow
// background becomes transparent (background) or a red FONT colour is removed (text).
// It runs as a fixed script of the add-on's own in its isolated world (AddOnScript.h).

#include "page/dom/DomElement.h"
#include "platform/dom/PageProtocol.h"

namespace stashwell::markup {

// Runs the walk below `element` (the element included); the first child that cannot be read ends
// it with its status, keeping what was cleared before.
page::Status RunClearingWalk(const dom::DomElement& element, bool background);

// The same clearing on each ancestor of `element` up to the body (`element` itself excluded).
page::Status ClearAncestorColors(const dom::DomElement& element, bool background);

}  // namespace stashwell::markup
