#pragma once
// Page side of the note boxes: the note script in the page, the armed click and the box it drops.
// Reads and inserts through the add-on's world; only the click handler is set in the page's main
// world, because the page's own handler must stay out of the way for the one armed click.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "page/dom/DomDocument.h"
#include "platform/dom/PageProtocol.h"

namespace stashwell::markup {

// What the page side keeps about one page's current document between messages.
struct NoteDocumentState {
  page::DocumentId document = 0;
  dom::JsValue savedHandler;  // the page's click handler when the note script was noted
  bool handlerSaved = false;
  dom::JsValue mainDocument;  // the document in the page's world, where the handler is set
  std::optional<dom::DomDocument> isolatedDocument;  // the add-on's, for the armed pointer
  bool armed = false;                                // the add-on's handler waits for one click
  bool dropPending = false;   // that click came; one box may be dropped for it
  bool clickPending = false;  // a click is being dispatched, at (clickX, clickY)
  int clickX = 0;
  int clickY = 0;
  std::function<void(const page::ClickPoint&)> sendClicked;  // to the UI side
};

class PageNoteBoxes {
 public:
  PageNoteBoxes(const dom::DomDocument& isolated, const dom::DomDocument& main,
                std::shared_ptr<NoteDocumentState> state)
      : isolated_(isolated), main_(main), state_(std::move(state)) {}

  // Whether the page's markup carries the script's marker; a found script notes the handler.
  page::ScriptFound FindScript() const;
  // Inserts the script block at the start of the body, makes it run, notes the click handler.
  page::Status InsertScript(std::string& href) const;
  // Sets the document's click handler to the add-on's: the next click drops a box (and follows no
  // link); the pointer shows the armed tool until then, and Escape disarms. The boxes' own
  // behaviour is installed first; kFail when it cannot be.
  page::Status Arm() const;
  // Inserts the box of the armed click at the client point (x, y), scroll included, above the
  // page's layers there; kFail when no armed click is waiting for its box (a press gives one box,
  // however many clicks follow), or when the box did not end up placed in the page.
  page::Status Drop(int x, int y) const;

  // insertAdjacentHTML("afterBegin") on the body; fails without a BODY element.
  static page::Status InsertAtBodyStart(const std::string& markup, const dom::DomDocument& doc);

 private:
  void SaveHandler() const;
  void WatchClicks() const;
  int ScrollOffset(const char* name) const;

  const dom::DomDocument& isolated_;
  const dom::DomDocument& main_;
  std::shared_ptr<NoteDocumentState> state_;
};

}  // namespace stashwell::markup
