#pragma once
// Page side of the snapshot: the text of the live document, built in the add-on's script world.

#include "page/dom/DomDocument.h"
#include "platform/dom/PageProtocol.h"

namespace stashwell::capture {

// The mark line, the document type, the base element for web pages, then the root element's
// markup as the snapshot keeps it (see PageSnapshotScript.h); with the document's title, URL and
// location href, and the resource addresses its tokens stand for.
page::SavedText BuildSavedText(const dom::DomDocument& document);

// The reply to a SavedText request for `document` (none: the page has no document): the text in
// a sealed memory file passed with the message.
WebKitUserMessage* SavedTextReply(const dom::DomDocument* document);

}  // namespace stashwell::capture
