/*
 * Compiles a script's function once per global object and calls it with raw values, turning a
 * thrown exception into an empty result.
 */
#include "page/markup/AddOnScript.h"

#include <cstring>
#include <vector>

namespace stashwell::markup {

using dom::JsValue;

JsValue AddOnFunction(JSCContext* context, const char* name, const char* source) {
  if (context == nullptr) return {};
  JsValue global = JsValue::Adopt(jsc_context_get_global_object(context));
  JsValue function = global.Get(name);
  // A function already under this name is returned without looking at the source, so each script
  // needs its own name.
  if (function && jsc_value_is_function(function.get())) return function;
  function = JsValue::Adopt(jsc_context_evaluate(context, source, std::strlen(source)));
  if (dom::TakeException(context) || !function || !jsc_value_is_function(function.get())) {
    return {};
  }
  // If this store fails, the function still works and is compiled again next time.
  global.Set(name, function);
  return function;
}

JsValue CallAddOnFunction(const JsValue& function, std::initializer_list<JSCValue*> args) {
  if (!function) return {};
  std::vector<JSCValue*> raw(args);
  JsValue result = JsValue::Adopt(
      jsc_value_function_callv(function.get(), static_cast<guint>(raw.size()), raw.data()));
  if (dom::TakeException(function.context())) return {};
  return result;
}

}  // namespace stashwell::markup
