#pragma once
// The engine's editing commands (document.execCommand and its queries) on a document's selection.
// The engine runs them only on editable content, so each use switches designMode on for its
// duration and then puts back the page's own value, keeping the selection the command left.

#include <optional>
#include <string>

#include "page/dom/DomDocument.h"

namespace stashwell::dom {

// Status flags of a command, as the toolbar's query expects them.
inline constexpr unsigned kCommandSupported = 1;
inline constexpr unsigned kCommandEnabled = 2;

class EditingSession {
 public:
  explicit EditingSession(const DomDocument& document);
  ~EditingSession();
  EditingSession(const EditingSession&) = delete;
  EditingSession& operator=(const EditingSession&) = delete;

  // kCommandSupported | kCommandEnabled as the engine answers; 0 when it does not answer.
  unsigned QueryStatus(const char* command) const;
  // queryCommandValue as text; nothing when the engine does not answer with a string.
  std::optional<std::string> QueryValue(const char* command) const;
  // execCommand; true when the engine carried it out.
  bool Exec(const char* command, const std::string& value = std::string()) const;

 private:
  const DomDocument& document_;
  std::optional<std::string> savedMode_;
};

}  // namespace stashwell::dom
