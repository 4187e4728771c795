#pragma once
// A checked view of one JavaScript value of a page. Every read states the type it expects and
// gets nothing when the page answers with another type or throws; the exception is cleared, so a
// hostile page can make an operation fail but cannot make it misbehave.

#include <jsc/jsc.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "platform/dom/GObjectPtr.h"

namespace stashwell::dom {

class JsValue {
 public:
  JsValue() = default;  // the empty value: what a failed read gives
  static JsValue Adopt(JSCValue* value);
  static JsValue Ref(JSCValue* value);

  explicit operator bool() const { return static_cast<bool>(value_); }
  JSCValue* get() const { return value_.get(); }
  JSCContext* context() const;

  bool IsObject() const;
  bool IsNullish() const;  // null or undefined
  // True when the value is an object of the context's own class `name` (e.g. "Element").
  bool IsInstanceOf(const char* name) const;

  std::optional<std::string> AsString() const;  // only for string values
  std::optional<double> AsNumber() const;       // only for finite numbers
  std::optional<bool> AsBool() const;           // only for booleans

  // Property read; empty when this is not an object or the read throws.
  JsValue Get(const char* name) const;
  // Indexed read (collections, arrays); empty as above.
  JsValue At(unsigned index) const;
  // Property write; false when this is not an object or the write throws.
  bool Set(const char* name, const JsValue& value) const;
  bool SetString(const char* name, const std::string& text) const;
  // Method call with the given arguments; empty when the method is missing or throws.
  JsValue Call(const char* method, std::initializer_list<JsValue> args = {}) const;

  // New values in this value's context.
  JsValue NewString(const std::string& text) const;
  JsValue NewNumber(double number) const;
  JsValue NewBool(bool value) const;
  JsValue NewNull() const;

 private:
  explicit JsValue(GObjectPtr<JSCValue> value) : value_(std::move(value)) {}
  GObjectPtr<JSCValue> value_;
};

// Clears a pending exception of the context; true when there was one.
bool TakeException(JSCContext* context);

}  // namespace stashwell::dom
