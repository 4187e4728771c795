/*
 * Formats the page's current selection through the engine's editing commands and reports a status.
 * Run and Link hand simple commands to ExecEditCommand, which needs a selection and opens an
 * editing session for that one command. Colours toggle: ToggleColor asks the engine for the
 * colour, confirms it text by text with ColorThroughout, and then either clears it through the
 * clearing walk or paints it. The selection is read from the document afresh each time.
 */
#include "markup/PageTextFormatter.h"

#include <glib.h>

#include "markup/ClearingWalk.h"
#include "markup/Colors.h"
#include "markup/LinkAddress.h"
#include "platform/dom/EditingCommands.h"

namespace stashwell::markup {

using dom::DomElement;
using dom::JsValue;
using page::Status;

namespace {

// Both bits are needed, so ToggleColor compares the masked status with this whole value; a command
// that is supported but disabled is not queried.
constexpr unsigned kRequiredFlags = dom::kCommandSupported | dom::kCommandEnabled;
constexpr double kShowText = 4;  // NodeFilter.SHOW_TEXT

bool SameNode(const JsValue& a, const JsValue& b) {
  return a.Call("isSameNode", {b}).AsBool().value_or(false);
}

bool IsBlank(const std::string& text) {
  for (char c : text) {
    if (!g_ascii_isspace(c)) return false;
  }
  return true;
}

}  // namespace

// A bare caret has a range too, so it counts as a selection here.
bool PageTextFormatter::HasSelection() const {
  JsValue selection = document_.Selection();
  return selection && selection.Get("rangeCount").AsNumber().value_or(0) > 0;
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
  // Checked first, so a refused address leaves the page untouched. An empty address has no scheme,
  // passes this check and removes the link.
  if (IsRefusedLinkAddress(address)) return page::kAccessDenied;
  if (address.empty()) return ExecEditCommand("unlink");
  return ExecEditCommand("createLink", address);
}

// Looks from the selection's anchor, the point where it was begun, outwards to the nearest link.
// kOk with an empty href means that there is a selection but no link around that point.
Status PageTextFormatter::CurrentLink(std::string& href) const {
  href.clear();
  JsValue selection = document_.Selection();
  if (!selection || selection.Get("rangeCount").AsNumber().value_or(0) <= 0) return page::kFail;
  JsValue node = selection.Get("anchorNode");
  if (!node.IsInstanceOf("Node")) return page::kFail;
  JsValue element = node.IsInstanceOf("Element") ? node : node.Get("parentElement");
  std::optional<DomElement> start = DomElement::From(element);
  if (!start) return page::kOk;
  JsValue link = start->value().Call("closest", {element.NewString("a[href]")});
  std::optional<DomElement> anchor = DomElement::From(link);
  if (anchor) href = anchor->GetAttribute("href").value_or("");
  return page::kOk;
}

Status PageTextFormatter::ToggleColor(bool background) const {
  const uint32_t color = background ? kYellow : kRed;
  const char* command = background ? "backColor" : "foreColor";
  if (!HasSelection()) return page::kFail;
  // One switch into design mode for the query and the command: on a large page each switch costs
  // the engine a style pass over the whole document.
  dom::EditingSession session(document_);
  // Stays 0 when the command is unavailable or its answer cannot be read as a colour.
  uint32_t value = 0;
  if ((session.QueryStatus(command) & kRequiredFlags) == kRequiredFlags) {
    value = CssToColor(session.QueryValue(command).value_or("")).value_or(0);
  }
  // The engine answers a value for a mixed selection too; only a colour that every selected piece
  // of text shows counts, so a partly coloured selection is painted.
  if (value == color && ColorThroughout(background, color)) return ClearColor(background);
  return session.Exec(command, ColorToCss(color)) ? page::kOk : page::kFail;
}

// For a background, climbs to the nearest element that paints one: unpainted bold text inside a
// yellow span gives yellow. Text colour needs only the first element, since its computed style
// already includes what it inherits. The result is 0 when no colour is found.
uint32_t PageTextFormatter::EffectiveColor(const JsValue& element, bool background) const {
  const JsValue& window = document_.window();
  for (JsValue current = element; current.IsInstanceOf("Element");
       current = current.Get("parentElement")) {
    JsValue style = window.Call("getComputedStyle", {current});
    if (!style.IsInstanceOf("CSSStyleDeclaration")) return 0;
    std::optional<uint32_t> color =
        CssToColor(style.Get(background ? "backgroundColor" : "color").AsString().value_or(""));
    // The text colour is inherited; a background shows through until an ancestor paints one.
    if (!background) return color.value_or(0);
    if (color) return *color;
  }
  return 0;
}

bool PageTextFormatter::ColorThroughout(bool background, uint32_t color) const {
  JsValue selection = document_.Selection();
  JsValue range = selection.Call("getRangeAt", {selection.NewNumber(0)});
  if (!range.IsInstanceOf("Range")) return false;
  // A caret has no text to check, so the engine's own answer decides the toggle.
  if (range.Get("collapsed").AsBool().value_or(true)) return true;
  JsValue root = range.Get("commonAncestorContainer");
  JsValue start = range.Get("startContainer");
  JsValue end = range.Get("endContainer");
  double startOffset = range.Get("startOffset").AsNumber().value_or(0);
  double endOffset = range.Get("endOffset").AsNumber().value_or(0);
  const JsValue& doc = document_.value();
  JsValue walker = doc.Call("createTreeWalker", {root, doc.NewNumber(kShowText)});
  if (!walker.IsInstanceOf("TreeWalker")) return false;
  // The walk starts at the range's start and ends past its end, so a small selection in a large
  // parent costs only its own text.
  JsValue first = start.IsInstanceOf("Text")
                      ? start
                      : start.Get("childNodes").At(static_cast<unsigned>(startOffset));
  // A start offset equal to the child count has no child there. The walk then begins at the
  // container itself, and intersectsNode below skips the texts that lie before the range.
  if (!first.IsInstanceOf("Node")) first = start;
  if (!walker.Set("currentNode", first)) return false;
  JsValue node = first.IsInstanceOf("Text") ? first : walker.Call("nextNode");
  for (; node.IsInstanceOf("Text"); node = walker.Call("nextNode")) {
    // comparePoint gives 1 for a text that begins after the range's end; in document order, the
    // texts after it do too.
    if (range.Call("comparePoint", {node, node.NewNumber(0)}).AsNumber().value_or(1) > 0) break;
    if (!range.Call("intersectsNode", {node}).AsBool().value_or(false)) continue;
    // Only the selected part of the text counts, and blank text shows no colour.
    JsValue piece = doc.Call("createRange");
    if (!piece.IsInstanceOf("Range") || !piece.Call("selectNodeContents", {node})) return false;
    // The first and last texts are cut to the range: with "Hello world" selected from offset 6,
    // only "world" is tested. A text cut down to nothing counts as blank and is skipped.
    if (SameNode(node, start)) piece.Call("setStart", {node, node.NewNumber(startOffset)});
    if (SameNode(node, end)) piece.Call("setEnd", {node, node.NewNumber(endOffset)});
    std::string data = piece.Call("toString").AsString().value_or("");
    if (IsBlank(data)) continue;
    if (EffectiveColor(node.Get("parentElement"), background) != color) return false;
  }
  return true;
}

// Gives the smallest element that holds the whole selection. A selection inside one text gives
// that text's parent, so the element can hold more than what is selected.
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
  return background ? ClearBackColorIn(*parent) : ClearTextColorIn(*parent);
}

Status PageTextFormatter::ClearBackColorIn(const DomElement& element) const {
  return RunClearingWalk(element, true);
}

Status PageTextFormatter::ClearTextColorIn(const DomElement& element) const {
  return RunClearingWalk(element, false);
}

}  // namespace stashwell::markup
