#include "page/markup/PageTextFormatter.h"

#include "page/markup/ClearingWalk.h"
#include "markup/Colors.h"
#include "markup/LinkAddress.h"
#include "page/markup/SelectionColor.h"
#include "page/markup/SelectionLink.h"
#include "page/dom/EditingCommands.h"

namespace stashwell::markup {

using dom::DomElement;
using dom::JsValue;
using page::Status;

namespace {

constexpr unsigned kRequiredFlags = dom::kCommandSupported | dom::kCommandEnabled;

}  // namespace

bool PageTextFormatter::HasSelection() const {
  // A caret is no selection: the commands would only change the style of text typed next, and a
  // page that is not being edited takes no typing.
  JsValue selection = document_.Selection();
  return selection && selection.Get("rangeCount").AsNumber().value_or(0) > 0 &&
         !selection.Get("isCollapsed").AsBool().value_or(true);
}

Status PageTextFormatter::ExecEditCommand(const char* command, const std::string& value) const {
  if (!HasSelection()) return page::kFail;
  dom::EditingSession session(document_);
  return session.Exec(command, value) ? page::kOk : page::kFail;
}

Status PageTextFormatter::Run(page::FormatOp op) const {
  switch (op) {
    case page::FormatOp::kBold:
      return ExecEditCommand("bold");
    case page::FormatOp::kItalic:
      return ExecEditCommand("italic");
    case page::FormatOp::kUnderline:
      return ExecEditCommand("underline");
    case page::FormatOp::kBackColor:
      return ToggleColor(true);
    case page::FormatOp::kTextColor:
      return ToggleColor(false);
  }
  return page::kInvalidArg;
}

Status PageTextFormatter::Link(const std::string& address) const {
  if (IsRefusedLinkAddress(address)) return page::kAccessDenied;
  if (address.empty()) return ExecEditCommand("unlink");
  return ExecEditCommand("createLink", address);
}

Status PageTextFormatter::CurrentLink(std::string& href) const {
  href.clear();
  std::optional<std::string> found = SelectionLinkAddress(document_);
  if (!found) return page::kFail;
  href = *found;
  return page::kOk;
}

Status PageTextFormatter::ToggleColor(bool background) const {
  const uint32_t color = background ? kYellow : kRed;
  const char* command = background ? "backColor" : "foreColor";
  if (!HasSelection()) return page::kFail;
  // One switch into design mode for the query and the command: on a large page each switch costs
  // the engine a style pass over the whole document.
  dom::EditingSession session(document_);
  // The engine's own value is not asked: it answers for a mixed selection too, and it reads the
  // colour at the selection's start, which may lie in white space outside the paint. Only a
  // colour that every selected piece of text shows counts, so a partly coloured selection is
  // painted.
  if ((session.QueryStatus(command) & kRequiredFlags) == kRequiredFlags &&
      SelectionColorThroughout(document_, background, color)) {
    return ClearColor(background);
  }
  if (!session.Exec(command, ColorToCss(color))) return page::kFail;
  // A link keeps its style sheet's colour inside the engine's FONT, so the colour would never
  // read as one throughout and every press would paint again.
  return FillSelectionColor(document_, background, color) < 0 ? page::kFail : page::kOk;
}

std::optional<DomElement> PageTextFormatter::SelectionParentElement() const {
  JsValue selection = document_.Selection();
  if (!selection || selection.Get("rangeCount").AsNumber().value_or(0) <= 0) return std::nullopt;
  JsValue range = selection.Call("getRangeAt", {selection.NewNumber(0)});
  if (!range.IsInstanceOf("Range")) return std::nullopt;
  JsValue container = range.Get("commonAncestorContainer");
  if (!container.IsInstanceOf("Element")) container = container.Get("parentElement");
  return DomElement::From(container);
}

Status PageTextFormatter::ClearColor(bool background) const {
  std::optional<DomElement> parent = SelectionParentElement();
  if (!parent) return page::kFail;
  Status status = background ? ClearBackColorIn(*parent) : ClearTextColorIn(*parent);
  if (page::Failed(status)) return status;
  return ClearAncestorColors(*parent, background);
}

Status PageTextFormatter::ClearBackColorIn(const DomElement& element) const {
  return RunClearingWalk(element, true);
}

Status PageTextFormatter::ClearTextColorIn(const DomElement& element) const {
  return RunClearingWalk(element, false);
}

}  // namespace stashwell::markup
