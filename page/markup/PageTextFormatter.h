#pragma once
// Page side of selection formatting: the editing commands on the current selection, the colour
// query and the clearing walk, run on the page's document through the add-on's script world.

#include <cstdint>
#include <string>

#include "page/dom/DomDocument.h"
#include "platform/dom/PageProtocol.h"

namespace stashwell::markup {

class PageTextFormatter {
 public:
  explicit PageTextFormatter(const dom::DomDocument& document) : document_(document) {}

  // Bold, italic, underline by the engine's own toggle rule; the two colours toggle as the
  // toolbar promises (a second press on text that has the colour throughout clears it).
  page::Status Run(page::FormatOp op) const;
  // Links the selection to `address`; an empty address removes the link. Refused schemes fail.
  page::Status Link(const std::string& address) const;
  // The href of the one link the selection touches, "" when it touches none or several.
  page::Status CurrentLink(std::string& href) const;

  // The clearing walks below `element`, children first; they stop at the first child that cannot
  // be read and return its status.
  page::Status ClearBackColorIn(const dom::DomElement& element) const;
  page::Status ClearTextColorIn(const dom::DomElement& element) const;

 private:
  page::Status ExecEditCommand(const char* command, const std::string& value = {}) const;
  page::Status ToggleColor(bool background) const;
  page::Status ClearColor(bool background) const;
  std::optional<dom::DomElement> SelectionParentElement() const;
  bool HasSelection() const;

  const dom::DomDocument& document_;
};

}  // namespace stashwell::markup
