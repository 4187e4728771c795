#pragma once
// The page side's presence in one web page: it knows the page's main frame, gives each document
// an identity, and answers the UI side's messages with the markup and capture code.

#include <webkit/webkit-web-process-extension.h>

#include <memory>
#include <optional>

#include "page/markup/PageNoteBoxes.h"
#include "page/dom/DomDocument.h"
#include "platform/dom/GObjectPtr.h"
#include "platform/dom/PageProtocol.h"

namespace stashwell::pageside {

class PageController {
 public:
  // Attaches a controller to `page` for its lifetime; `isolated` is the add-on's script world.
  static void Attach(WebKitWebPage* page, WebKitScriptWorld* isolated);
  // Called for every new window object of the page's main world.
  static void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page,
                                    WebKitFrame* frame, gpointer);

 private:
  PageController(WebKitWebPage* page, WebKitScriptWorld* isolated);
  static gboolean OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer self);

  // The reply's parameters for one request, or nullptr for a message this side does not know.
  GVariant* Handle(const char* name, GVariant* params);
  GVariant* HandleDocumentRequest(const char* name, GVariant* params);
  std::optional<dom::DomDocument> Document(WebKitScriptWorld* world) const;
  // The identity of the current document, given on first sight; 0 without a document.
  page::DocumentId Identify(const dom::DomDocument& isolated);
  void SendClicked(const page::ClickPoint& point);

  WebKitWebPage* page_;  // owns this controller
  WebKitScriptWorld* isolated_;
  dom::GObjectPtr<WebKitFrame> mainFrame_;
  uint32_t serial_ = 0;
  std::shared_ptr<markup::NoteDocumentState> notes_;
};

}  // namespace stashwell::pageside
