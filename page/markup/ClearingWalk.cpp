#include "page/markup/ClearingWalk.h"

#include "page/markup/AddOnScript.h"

namespace stashwell::markup {

using dom::JsValue;

namespace {

// Where the compiled walk is kept: on the add-on world's global object, which the page cannot
// see, for as long as the document lives.
constexpr char kWalkName[] = "__stashwellClearingWalk";

// Colours compare as "#rrggbb" in lower case: the engine writes inline colours as "rgb(r, g, b)";
// a colour that is not opaque is not the one the toggle wrote.
//
// In the add-on's world the DOM is the engine's own, so an element's `children` are exactly its
// element children: the walk steps through them by firstElementChild / nextElementSibling, in the
// same order, without making a collection object per element. The one attribute read per element
// is the style attribute: without one there is no inline background to clear, and the inline style
// object (costly to make for every element of a large page) is only taken where there is one. Any
// read that throws ends the walk there, keeping what was cleared before.
constexpr char kWalkScript[] = R"js((function () {
  'use strict';
  const RGB = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/;
  function normal(color) {
    const m = RGB.exec(color);
    if (!m || (m[4] !== undefined && +m[4] < 1)) return color.trim().toLowerCase();
    return '#' + [m[1], m[2], m[3]].map(n => Math.min(255, Math.round(+n)).toString(16).padStart(2, '0')).join('');
  }
  function clearBackOf(element) {
    if (!element.hasAttribute('style')) return;
    const style = element.style;
    if (!(style instanceof CSSStyleDeclaration)) return;
    const color = style.backgroundColor;
    if (color && normal(color) === '#ffff00') style.backgroundColor = 'transparent';
  }
  function clearTextOf(element) {
    if (!(element instanceof HTMLFontElement)) return;
    const color = element.color;
    if (typeof color === 'string' && normal(color) === '#ff0000') element.removeAttribute('color');
  }
  function walk(element, clearOf) {
    for (let child = element.firstElementChild; child !== null; child = child.nextElementSibling) {
      walk(child, clearOf);
    }
    clearOf(element);
  }
  // The engine may put the colour on an element around the selection's parent element (a
  // background span outside the bold it made later): those marks paint the selected text too.
  function climb(element, clearOf) {
    for (let e = element.parentElement; e instanceof Element && e !== document.documentElement;
         e = e.parentElement) {
      clearOf(e);
    }
  }
  return function (element, background, ancestors) {
    if (!(element instanceof Element)) return 0x80004005;
    const clearOf = background ? clearBackOf : clearTextOf;
    if (ancestors) climb(element, clearOf);
    else walk(element, clearOf);
    return 0;
  };
})())js";

}  // namespace

namespace {

page::Status RunWalkScript(const dom::DomElement& element, bool background, bool ancestors) {
  JsValue walk = AddOnFunction(element.value().context(), kWalkName, kWalkScript);
  if (!walk) return page::kFail;
  JsValue flag = element.value().NewBool(background);
  JsValue up = element.value().NewBool(ancestors);
  JsValue result = CallAddOnFunction(walk, {element.value().get(), flag.get(), up.get()});
  // A stack overflow on a page nested too deep ends as an exception, not as a crash.
  if (!result) return page::kFail;
  std::optional<double> status = result.AsNumber();
  if (!status || *status < 0 || *status > 0xFFFFFFFFu) return page::kUnexpected;
  return static_cast<page::Status>(*status);
}

}  // namespace

page::Status RunClearingWalk(const dom::DomElement& element, bool background) {
  return RunWalkScript(element, background, false);
}

page::Status ClearAncestorColors(const dom::DomElement& element, bool background) {
  return RunWalkScript(element, background, true);
}

}  // namespace stashwell::markup
