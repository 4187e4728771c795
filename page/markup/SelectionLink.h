#pragma once
// The link a selection touches: the address the link prompt is prefilled with.

#include <optional>
#include <string>

#include "page/dom/DomDocument.h"

namespace stashwell::markup {

// The href of the one link the selection touches (starts or ends inside, lies inside, or holds),
// "" when it touches none or several; nothing without a selection or when the script did not
// run. Runs as one script of the add-on's in its isolated world (AddOnScript.h).
std::optional<std::string> SelectionLinkAddress(const dom::DomDocument& document);

}  // namespace stashwell::markup
