#include "page/markup/ClearingWalk.h"

#include "page/markup/AddOnScript.h"
#include "markup/CssColorScript.h"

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
constexpr char kWalkHead[] = R"js((function () {
  'use strict';)js";
constexpr char kWalkBody[] = R"js(
  // An opaque "rgb(...)" compares by its channels; other text as written (the hex form).
  function isColor(css, color, hex) {
    const value = cssColor(css, true);
    return value !== null ? value === color : css.trim().toLowerCase() === hex;
  }
  function clearBackOf(element) {
    if (!element.hasAttribute('style')) return;
    const style = element.style;
    if (!(style instanceof CSSStyleDeclaration)) return;
    const color = style.backgroundColor;
    if (color && isColor(color, 0x00FFFF, '#ffff00')) style.backgroundColor = 'transparent';
  }
  function clearTextOf(element) {
    if (!(element instanceof HTMLFontElement)) return;
    const color = element.color;
    if (typeof color === 'string' && isColor(color, 0x0000FF, '#ff0000'))
      element.removeAttribute('color');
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
  static const std::string script = WithCssColor(kWalkHead, kWalkBody);
  JsValue walk = AddOnFunction(element.value().context(), kWalkName, script.c_str());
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
