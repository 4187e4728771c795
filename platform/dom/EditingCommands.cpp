/*
 * Runs editing commands on a document through its script object while a session holds design mode
 * on. The constructor saves the mode and switches it on, the queries and Exec work in between, and
 * the destructor restores the saved mode, so commands must run while the session lives.
 */
#include "platform/dom/EditingCommands.h"

namespace stashwell::dom {

EditingSession::EditingSession(const DomDocument& document) : document_(document) {
  savedMode_ = document_.DesignMode();
  if (savedMode_ != "on") document_.SetDesignMode("on");
}

EditingSession::~EditingSession() {
  if (!savedMode_ || *savedMode_ == "on") return;
  // Leaving design mode can drop the selection; put back the range the command left.
  JsValue selection = document_.Selection();
  // Fetched before the mode changes, since afterwards the selection may already be empty.
  JsValue range;
  if (selection && selection.Get("rangeCount").AsNumber().value_or(0) > 0) {
    range = selection.Call("getRangeAt", {selection.NewNumber(0)});
  }
  document_.SetDesignMode(*savedMode_);
  // A selection that survived the switch is left alone; only an empty one gets the range back.
  if (range && selection.Get("rangeCount").AsNumber().value_or(0) == 0) {
    selection.Call("addRange", {range});
  }
}

unsigned EditingSession::QueryStatus(const char* command) const {
  const JsValue& doc = document_.value();
  unsigned flags = 0;
  // An answer that is no boolean counts as false, leaving the flag clear.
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
  // The false argument asks for no user interface from the command.
  JsValue done = doc.Call("execCommand", {doc.NewString(command), doc.NewBool(false),
                                          doc.NewString(value)});
  return done.AsBool().value_or(false);
}

}  // namespace stashwell::dom
