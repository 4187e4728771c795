#include "page/markup/SelectionLink.h"

#include "page/markup/AddOnScript.h"

namespace stashwell::markup {

using dom::JsValue;

namespace {

constexpr char kLinkName[] = "__stashwellSelectionLink";

// Right after a link is made the selection starts just before the link, outside it, so the link
// around the selection's start is not enough. The links inside the selection are looked for only
// below the range's common ancestor, and the search stops at the second one.
constexpr char kLinkScript[] = R"js((function () {
  'use strict';
  const linkAround = n => {
    const e = n instanceof Element ? n : n && n.parentElement;
    return e ? e.closest('a[href]') : null;
  };
  return function () {
    const selection = getSelection();
    if (!selection || selection.rangeCount < 1) return null;
    const range = selection.getRangeAt(0);
    const links = new Set();
    for (const n of [range.startContainer, range.endContainer, range.commonAncestorContainer]) {
      const a = linkAround(n);
      if (a) links.add(a);
    }
    const root = range.commonAncestorContainer;
    const scope = root instanceof Element ? root : root.parentElement;
    if (scope && !range.collapsed) {
      for (const a of scope.querySelectorAll('a[href]')) {
        if (links.size > 1) break;
        if (range.intersectsNode(a) && a.textContent.length > 0) links.add(a);
      }
    }
    return links.size === 1 ? String([...links][0].getAttribute('href') || '') : '';
  };
})())js";

}  // namespace

std::optional<std::string> SelectionLinkAddress(const dom::DomDocument& document) {
  JsValue find = AddOnFunction(document.window().context(), kLinkName, kLinkScript);
  if (!find) return std::nullopt;
  JsValue href = CallAddOnFunction(find, {});
  return href ? href.AsString() : std::nullopt;
}

}  // namespace stashwell::markup
