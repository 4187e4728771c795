#include "markup/ClearingWalk.h"

#include <cstring>

namespace stashwell::markup {

using dom::JsValue;

namespace {

// Where the compiled walk is kept: on the add-on world's global object, which the page cannot
// see, for as long as the document lives.
constexpr char kWalkName[] = "__stashwellClearingWalk";

// Colours compare as "#rrggbb" in lower case: the engine writes inline colours as "rgb(r, g, b)".
constexpr char kWalkScript[] = R"js((function () {
  'use strict';
  const E_NOINTERFACE = 0x80004002, E_FAIL = 0x80004005;
  const RGB = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/;
  function normal(color) {
    const m = RGB.exec(color);
    if (!m) return color.trim().toLowerCase();
    if (m[4] !== undefined && +m[4] <= 0) return 'transparent';
    return '#' + [m[1], m[2], m[3]].map(n => Math.min(255, Math.round(+n)).toString(16).padStart(2, '0')).join('');
  }
  function walk(element, background) {
    const children = element.children;
    if (children !== undefined) {
      if (!(children instanceof HTMLCollection)) return E_NOINTERFACE;
      const length = children.length;
      if (typeof length !== 'number') return E_FAIL;
      for (let i = 0; i < length; i++) {
        const child = children.item(i);
        if (!(child instanceof Element)) return E_NOINTERFACE;
        const status = walk(child, background);
        if (status !== 0) return status;
      }
    }
    if (background) {
      const style = element.style;
      if (style instanceof CSSStyleDeclaration) {
        const color = style.backgroundColor;
        if (color && normal(color) === '#ffff00') style.backgroundColor = 'transparent';
      }
    } else if (element instanceof HTMLFontElement) {
      const color = element.color;
      if (typeof color === 'string' && normal(color) === '#ff0000') element.removeAttribute('color');
    }
    return 0;
  }
  return walk;
})())js";

JsValue WalkFunction(JSCContext* context) {
  JsValue global = JsValue::Adopt(jsc_context_get_global_object(context));
  JsValue walk = global.Get(kWalkName);
  if (walk && jsc_value_is_function(walk.get())) return walk;
  walk = JsValue::Adopt(jsc_context_evaluate(context, kWalkScript, std::strlen(kWalkScript)));
  if (dom::TakeException(context) || !walk || !jsc_value_is_function(walk.get())) return {};
  global.Set(kWalkName, walk);
  return walk;
}

}  // namespace

page::Status RunClearingWalk(const dom::DomElement& element, bool background) {
  JSCContext* context = element.value().context();
  JsValue walk = WalkFunction(context);
  if (!walk) return page::kFail;
  JsValue flag = element.value().NewBool(background);
  JSCValue* args[] = {element.value().get(), flag.get()};
  JsValue result = JsValue::Adopt(jsc_value_function_callv(walk.get(), 2, args));
  // A stack overflow on a page nested too deep ends here as an exception, not as a crash.
  if (dom::TakeException(context)) return page::kFail;
  std::optional<double> status = result.AsNumber();
  if (!status || *status < 0 || *status > 0xFFFFFFFFu) return page::kUnexpected;
  return static_cast<page::Status>(*status);
}

}  // namespace stashwell::markup
