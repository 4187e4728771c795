/*
 * Runs editing commands while designMode is held on for the life of an EditingSession. The
 * constructor records the current mode and switches it on, the queries and Exec work on the
 * document's selection, and the destructor switches back. Both switches carry the selection
 * across, the second one as the command left it.
 */
#include "page/dom/EditingCommands.h"

namespace stashwell::dom {

namespace {

// The selection as its anchor and focus points, so that it can be put back exactly, direction
// included, after a switch of designMode dropped it (the engine does so when the view is not
// focused).
struct SelectionPoints {
  JsValue anchor, anchorOffset, focus, focusOffset;

  static SelectionPoints Of(const JsValue& selection) {
    // Without a range all four points stay empty, and RestoreInto then leaves the selection alone.
    if (!selection || selection.Get("rangeCount").AsNumber().value_or(0) <= 0) return {};
    return {selection.Get("anchorNode"), selection.Get("anchorOffset"), selection.Get("focusNode"),
            selection.Get("focusOffset")};
  }
  void RestoreInto(const JsValue& selection) const {
    // The offsets are tested for being numbers, not for being non-zero, so a selection starting at
    // offset 0 is restored too.
    if (!anchor.IsInstanceOf("Node") || !focus.IsInstanceOf("Node") || !anchorOffset.AsNumber() ||
        !focusOffset.AsNumber()) {
      return;
    }
    selection.Call("setBaseAndExtent", {anchor, anchorOffset, focus, focusOffset});
  }
};

void SwitchKeepingSelection(const DomDocument& document, const std::string& mode) {
  JsValue selection = document.Selection();
  // The points must be read before the mode changes, since the switch may drop the selection they
  // come from.
  SelectionPoints points = SelectionPoints::Of(selection);
  document.SetDesignMode(mode);
  points.RestoreInto(selection);
}

}  // namespace

// Only a reference is kept, so the caller's document must outlive the session.
EditingSession::EditingSession(const DomDocument& document) : document_(document) {
  savedMode_ = document_.DesignMode();
  if (savedMode_ != "on") SwitchKeepingSelection(document_, "on");
}

EditingSession::~EditingSession() {
  // A session opened inside another finds "on" and switches nothing, so the outer one alone puts
  // back "off".
  if (savedMode_ && *savedMode_ != "on") SwitchKeepingSelection(document_, *savedMode_);
}

unsigned EditingSession::QueryStatus(const char* command) const {
  const JsValue& doc = document_.value();
  // A command that is supported but not enabled at this selection gives 1; one that is both gives
  // 3.
  unsigned flags = 0;
  if (doc.Call("queryCommandSupported", {doc.NewString(command)}).AsBool().value_or(false)) {
    flags |= kCommandSupported;
  }
  if (doc.Call("queryCommandEnabled", {doc.NewString(command)}).AsBool().value_or(false)) {
    flags |= kCommandEnabled;
  }
  return flags;
}

std::optional<std::string> EditingSession::QueryValue(const char* command) const {
  const JsValue& doc = document_.value();
  return doc.Call("queryCommandValue", {doc.NewString(command)}).AsString();
}

bool EditingSession::Exec(const char* command, const std::string& value) const {
  const JsValue& doc = document_.value();
  JsValue done =
      doc.Call("execCommand", {doc.NewString(command), doc.NewBool(false), doc.NewString(value)});
  return done.AsBool().value_or(false);
}

}  // namespace stashwell::dom
