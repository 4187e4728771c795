#include "markup/SelectionColor.h"

#include "markup/AddOnScript.h"

namespace stashwell::markup {

using dom::JsValue;

namespace {

constexpr char kCheckName[] = "__stashwellColorThroughout";

// The walk goes through the selected texts in document order, from the one at the range's start
// to the one at its end, so a small selection in a large parent costs only its own text. (Asking
// the range about each node instead, comparePoint or intersectsNode, costs the engine a count of
// the node's earlier siblings each time: minutes on a long page selected whole.) Only the selected
// part of a text counts, and blank text shows no colour. A text's colour is its parent's computed
// one; a background shows through from the nearest ancestor that paints one. Computed colours
// always read "rgb(...)" or "rgba(...)".
constexpr char kCheckScript[] = R"js((function () {
  'use strict';
  const RGB = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/;
  const BLANK = /^[\t\n\f\r ]*$/;
  function toColor(css) {
    const m = RGB.exec(String(css).trim());
    if (!m || (m[4] !== undefined && +m[4] <= 0)) return null;
    const c = n => Math.min(255, Math.max(0, Math.round(+n)));
    return c(m[1]) | (c(m[2]) << 8) | (c(m[3]) << 16);
  }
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
  return function (background, color) {
    const selection = getSelection();
    if (!selection || selection.rangeCount < 1) return false;
    const range = selection.getRangeAt(0);
    if (range.collapsed) return true;
    const start = range.startContainer, end = range.endContainer;
    const walker = document.createTreeWalker(range.commonAncestorContainer, NodeFilter.SHOW_TEXT);
    const stop = end instanceof CharacterData ? null : textFrom(walker, nodeAt(end, range.endOffset));
    const known = new Map();  // parent element -> the colour its texts show
    for (let node = textFrom(walker, nodeAt(start, range.startOffset)); node && node !== stop;
         node = walker.nextNode()) {
      const from = node === start ? range.startOffset : 0;
      const to = node === end ? range.endOffset : node.data.length;
      if (!BLANK.test(node.data.slice(from, to))) {
        const parent = node.parentElement;
        let shown = known.get(parent);
        if (shown === undefined) known.set(parent, shown = effective(parent, background));
        if (shown !== color) return false;
      }
      if (node === end) break;
      walker.currentNode = node;
    }
    return true;
  };
})())js";

}  // namespace

bool SelectionColorThroughout(const dom::DomDocument& document, bool background, uint32_t color) {
  const JsValue& window = document.window();
  JsValue check = AddOnFunction(window.context(), kCheckName, kCheckScript);
  JsValue flag = window.NewBool(background);
  JsValue wanted = window.NewNumber(color);
  if (!check || !flag || !wanted) return false;
  return CallAddOnFunction(check, {flag.get(), wanted.get()}).AsBool().value_or(false);
}

}  // namespace stashwell::markup
