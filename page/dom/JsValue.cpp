/*
 * Turns JavaScriptCore calls into results that are either usable or empty. Reads and calls into
 * the page go through Checked, which clears an exception and drops the result, and the As methods
 * convert a value only if it already has the wanted type. Since methods on an empty value give
 * empty, false or nothing, callers can chain them and test once at the end.
 */
#include "page/dom/JsValue.h"

#include <cmath>
#include <vector>

namespace stashwell::dom {

bool TakeException(JSCContext* context) {
  // An exception left pending would make the next check blame a later call that had succeeded.
  if (context == nullptr || jsc_context_get_exception(context) == nullptr) return false;
  jsc_context_clear_exception(context);
  return true;
}

namespace {

// A result of a call into the page: kept only when the page did not throw.
JsValue Checked(JSCContext* context, JSCValue* result) {
  // The result is adopted before the exception test so that its reference is released on the
  // failure path too.
  JsValue value = JsValue::Adopt(result);
  if (TakeException(context)) return {};
  return value;
}

}  // namespace

JsValue JsValue::Adopt(JSCValue* value) { return JsValue(GObjectPtr<JSCValue>::Adopt(value)); }
JsValue JsValue::Ref(JSCValue* value) { return JsValue(GObjectPtr<JSCValue>::Ref(value)); }

JSCContext* JsValue::context() const { return value_ ? jsc_value_get_context(get()) : nullptr; }

bool JsValue::IsObject() const { return value_ && jsc_value_is_object(get()); }

bool JsValue::IsNullish() const {
  return value_ && (jsc_value_is_null(get()) || jsc_value_is_undefined(get()));
}

bool JsValue::IsInstanceOf(const char* name) const {
  if (!IsObject()) return false;
  bool result = jsc_value_object_is_instance_of(get(), name);
  // The exception is taken first, so it is cleared even when the result is false.
  return !TakeException(context()) && result;
}

std::optional<std::string> JsValue::AsString() const {
  // Other types are refused rather than converted, so an object's own toString never runs. An
  // empty string is still a value, distinct from nothing.
  if (!value_ || !jsc_value_is_string(get())) return std::nullopt;
  gchar* text = jsc_value_to_string(get());
  if (TakeException(context()) || text == nullptr) {
    g_free(text);
    return std::nullopt;
  }
  std::string out(text);
  g_free(text);
  return out;
}

std::optional<double> JsValue::AsNumber() const {
  if (!value_ || !jsc_value_is_number(get())) return std::nullopt;
  double number = jsc_value_to_double(get());
  // NaN and the infinities are dropped here, so callers can compare ranges without testing for
  // them.
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<bool> JsValue::AsBool() const {
  if (!value_ || !jsc_value_is_boolean(get())) return std::nullopt;
  return jsc_value_to_boolean(get()) != FALSE;
}

JsValue JsValue::Get(const char* name) const {
  if (!IsObject()) return {};
  // A property that does not exist reads as undefined, which gives a non-empty JsValue; only a
  // failed read gives an empty one.
  return Checked(context(), jsc_value_object_get_property(get(), name));
}

JsValue JsValue::At(unsigned index) const {
  if (!IsObject()) return {};
  return Checked(context(), jsc_value_object_get_property_at_index(get(), index));
}

bool JsValue::Set(const char* name, const JsValue& value) const {
  // An empty JsValue cannot be written; to store JavaScript null, pass NewNull().
  if (!IsObject() || !value) return false;
  jsc_value_object_set_property(get(), name, value.get());
  return !TakeException(context());
}

bool JsValue::SetString(const char* name, const std::string& text) const {
  return Set(name, NewString(text));
}

JsValue JsValue::Call(const char* method, std::initializer_list<JsValue> args) const {
  if (!IsObject()) return {};
  // A missing method or a non-function throws a TypeError, which Checked turns into failure.
  std::vector<JSCValue*> raw;
  // These are borrowed pointers; the values in args keep them alive until the call returns.
  raw.reserve(args.size());
  for (const JsValue& arg : args) {
    // One empty argument, such as a failed earlier read, cancels the whole call before the page's
    // method runs.
    if (!arg) return {};
    raw.push_back(arg.get());
  }
  return Checked(context(), jsc_value_object_invoke_methodv(get(), method, raw.size(), raw.data()));
}

JsValue JsValue::NewString(const std::string& text) const {
  return value_ ? Adopt(jsc_value_new_string(context(), text.c_str())) : JsValue();
}
JsValue JsValue::NewNumber(double number) const {
  return value_ ? Adopt(jsc_value_new_number(context(), number)) : JsValue();
}
JsValue JsValue::NewBool(bool value) const {
  return value_ ? Adopt(jsc_value_new_boolean(context(), value)) : JsValue();
}
JsValue JsValue::NewNull() const {
  return value_ ? Adopt(jsc_value_new_null(context())) : JsValue();
}

}  // namespace stashwell::dom
