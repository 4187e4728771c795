/*
 * Decides and completes the colour of the selected text with one page script that has two modes.
 * The exported functions fetch that script's function under a shared name, build its arguments as
 * script values in the document's window and turn its answer into a C++ result. The query walks
 * the selected texts and leaves the page alone; the filling call splits texts, inserts marks and
 * resets the selection. Filling belongs after the engine's own colour command, since it marks just
 * those texts whose shown colour still differs. A failed script reads as false from the query and
 * as -1 from the filling call.
 */
#include "page/markup/SelectionColor.h"

#include "page/markup/AddOnScript.h"
#include "markup/CssColorScript.h"
#include "markup/Colors.h"

namespace stashwell::markup {

using dom::JsValue;

namespace {

// Both exported functions pass this name together with the text from CheckScript, so name and
// script have to stay a pair.
constexpr char kCheckName[] = "__stashwellColorThroughout";

// The walk goes through the selected texts in document order, from the one at the range's start
// to the one at its end, so a small selection in a large parent costs only its own text. (Asking
// the range about each node instead, comparePoint or intersectsNode, costs the engine a count of
// the node's earlier siblings each time: minutes on a long page selected whole.) Only the selected
// part of a text counts, and blank text shows no colour. A text's colour is its parent's computed
// one; a background shows through from the nearest ancestor that paints one. Computed colours
// always read "rgb(...)" or "rgba(...)".
constexpr char kCheckHead[] = R"js((function () {
  'use strict';)js";
// The returned function answers a boolean when `paint` is false and a count when it is true;
// without a selected range it gives false or 0. With "Hello world, bye" selected from 6 to 11,
// filling first cuts off ", bye" at 11, then splits at 6 and keeps "world". The end goes first
// because both offsets count from the start of the text. Moving walker.currentNode to the piece
// stops the walk from meeting it a second time. fill reads the selection's direction before any
// split, as splits move the range's ends.
constexpr char kCheckBody[] = R"js(
  const BLANK = /^[\t\n\f\r ]*$/;
  const toColor = css => cssColor(String(css).trim(), false);
  function effective(element, background) {
    for (let e = element; e instanceof Element; e = e.parentElement) {
      const style = getComputedStyle(e);
      const color = toColor(background ? style.backgroundColor : style.color);
      if (!background) return color === null ? 0 : color;
      if (color !== null) return color;
    }
    return 0;
  }
  // The first node after `node` and all it holds, or null.
  function after(node) {
    for (let n = node; n; n = n.parentNode) if (n.nextSibling) return n.nextSibling;
    return null;
  }
  // The node right after a boundary point: a text container is its own.
  function nodeAt(container, offset) {
    if (container instanceof CharacterData) return container;
    return container.childNodes[offset] || after(container);
  }
  // The first text node at or after `node` (inside it first), within the walker's root.
  function textFrom(walker, node) {
    if (!node || !walker.root.contains(node)) return null;
    if (node instanceof Text) return node;
    walker.currentNode = node;
    return walker.nextNode();
  }
  // Every selected text that is not blank, the partly selected ones split so that only their
  // selected part is counted (split: only when asked to change the page), in document order.
  function selectedTexts(range, split) {
    const out = [];
    const start = range.startContainer, end = range.endContainer;
    const walker = document.createTreeWalker(range.commonAncestorContainer, NodeFilter.SHOW_TEXT);
    const stop = end instanceof CharacterData ? null : textFrom(walker, nodeAt(end, range.endOffset));
    for (let node = textFrom(walker, nodeAt(start, range.startOffset)); node && node !== stop;
         node = walker.nextNode()) {
      const from = node === start ? range.startOffset : 0;
      const to = node === end ? range.endOffset : node.data.length;
      if (!BLANK.test(node.data.slice(from, to))) {
        let piece = node;
        if (split && to < piece.data.length) piece.splitText(to);
        if (split && from > 0) piece = piece.splitText(from);
        out.push(piece);
        walker.currentNode = piece;
      }
      if (node === end) break;
    }
    return out;
  }
  function throughout(range, background, color) {
    const known = new Map();  // parent element -> the colour its texts show
    const texts = selectedTexts(range, false);
    for (const text of texts) {
      const parent = text.parentElement;
      let shown = known.get(parent);
      if (shown === undefined) known.set(parent, shown = effective(parent, background));
      if (shown !== color) return false;
    }
    return texts.length > 0;
  }
  // After the engine's command: a text that still does not show the colour (a link keeps its
  // style sheet's colour, an element of the page paints a background of its own) gets a mark of
  // the kind the engine writes and the clearing walk takes off again. The selection then spans
  // exactly the selected texts, in its old direction.
  function fill(selection, range, background, color, css) {
    const backward =
        selection.anchorNode !== range.startContainer || selection.anchorOffset !== range.startOffset;
    const texts = selectedTexts(range, true);
    if (texts.length === 0) return 0;
    let filled = 0;
    for (const text of texts) {
      const parent = text.parentElement;
      if (!parent || effective(parent, background) === color) continue;
      const mark = document.createElement(background ? 'span' : 'font');
      if (background) mark.style.backgroundColor = css;
      else mark.setAttribute('color', css);
      parent.insertBefore(mark, text);
      mark.appendChild(text);
      ++filled;
    }
    const first = texts[0], last = texts[texts.length - 1];
    if (backward) selection.setBaseAndExtent(last, last.data.length, first, 0);
    else selection.setBaseAndExtent(first, 0, last, last.data.length);
    return filled;
  }
  return function (paint, background, color, css) {
    const selection = getSelection();
    if (!selection || selection.rangeCount < 1) return paint ? 0 : false;
    const range = selection.getRangeAt(0);
    if (range.collapsed) return paint ? 0 : false;
    return paint ? fill(selection, range, background, color, css)
                 : throughout(range, background, color);
  };
})())js";

// The script is joined on the first call and kept in a static string, so the returned pointer
// stays valid for later calls.
const char* CheckScript() {
  static const std::string script = WithCssColor(kCheckHead, kCheckBody);
  return script.c_str();
}

}  // namespace

// A script that cannot be fetched or run gives the same false as a selection with mixed colours,
// so a caller cannot tell the two apart. The colour travels as a plain number: red, 0x000000FF,
// arrives as 255 and is compared with what the script's cssColor makes of the computed style.
bool SelectionColorThroughout(const dom::DomDocument& document, bool background, uint32_t color) {
  const JsValue& window = document.window();
  JsValue check = AddOnFunction(window.context(), kCheckName, CheckScript());
  JsValue paint = window.NewBool(false);
  JsValue flag = window.NewBool(background);
  JsValue wanted = window.NewNumber(color);
  if (!check || !paint || !flag || !wanted) return false;
  // The order has to match the script's parameters (paint, background, color, css). The last one
  // is left out here because the query path does not read it.
  return CallAddOnFunction(check, {paint.get(), flag.get(), wanted.get()}).AsBool().value_or(false);
}

// Changes the page, unlike the query: marks are inserted, partly selected texts are split and the
// selection is set anew. 0 means that the script ran and found nothing to wrap, which callers can
// tell from the -1 of a failure.
int FillSelectionColor(const dom::DomDocument& document, bool background, uint32_t color) {
  const JsValue& window = document.window();
  JsValue fill = AddOnFunction(window.context(), kCheckName, CheckScript());
  JsValue paint = window.NewBool(true);
  JsValue flag = window.NewBool(background);
  JsValue wanted = window.NewNumber(color);
  // The colour goes over twice: as a number for comparing with computed colours, and as CSS text
  // to be written into the marks.
  JsValue css = window.NewString(ColorToCss(color));
  if (!fill || !paint || !flag || !wanted || !css) return -1;
  JsValue filled = CallAddOnFunction(fill, {paint.get(), flag.get(), wanted.get(), css.get()});
  // An answer that is no number also counts as a failure.
  return filled ? static_cast<int>(filled.AsNumber().value_or(-1)) : -1;
}

}  // namespace stashwell::markup
