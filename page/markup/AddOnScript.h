#pragma once
// Fixed scripts of the add-on's own, compiled once per document in the add-on's isolated world and
// kept on that world's global object, which the page cannot see. Work that touches many nodes runs
// this way: each call through the JavaScriptCore GLib API costs a few microseconds, so a walk
// written as C++ calls per node is some thirty times slower than the same walk in the engine.

#include "page/dom/JsValue.h"

namespace stashwell::markup {

// The function `source` (an expression giving a function) evaluates to, in `context`, compiled on
// first use and kept under `name`; empty when the source does not give a function.
dom::JsValue AddOnFunction(JSCContext* context, const char* name, const char* source);

// Calls `function` with `args`; empty when it throws (a page nested too deep, say).
dom::JsValue CallAddOnFunction(const dom::JsValue& function, std::initializer_list<JSCValue*> args);

}  // namespace stashwell::markup
