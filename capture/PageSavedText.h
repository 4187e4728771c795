#pragma once
// Page side of the snapshot: the text of the live document, built in the add-on's script world.

#include "platform/dom/DomDocument.h"
#include "platform/dom/PageProtocol.h"

namespace stashwell::capture {

// The mark line, the base element for web pages, then the root element's outer HTML with the text
// typed into text areas carried in it; with the document's title, URL and location href.
page::SavedText BuildSavedText(const dom::DomDocument& document);

}  // namespace stashwell::capture
