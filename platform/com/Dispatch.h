#pragma once
// IDispatch reduced to what events need: Invoke with a dispatch id and a small typed argument
// list. Arguments are in their natural order (the first parameter of an event is args[0]).

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/com/Unknown.h"

namespace stashwell {

using DISPID = int32_t;

// One argument or result: nothing, a truth value, an integer, UTF-8 text, an object, or a truth
// value passed by reference (an event's Cancel flag, which the sink may set).
class Variant {
 public:
  Variant() = default;
  Variant(bool value) : value_(value) {}
  Variant(int32_t value) : value_(int64_t{value}) {}
  Variant(int64_t value) : value_(value) {}
  Variant(std::string value) : value_(std::move(value)) {}
  Variant(const char* value) : value_(std::string(value)) {}
  Variant(ComPtr<IUnknown> value) : value_(std::move(value)) {}
  static Variant BoolRef(bool* target) {
    Variant v;
    v.value_ = target;
    return v;
  }

  bool IsEmpty() const { return std::holds_alternative<std::monostate>(value_); }
  // The value when it has that type (a BoolRef answers AsBool with the referenced value).
  std::optional<bool> AsBool() const;
  std::optional<int64_t> AsInt() const;
  std::optional<std::string> AsString() const;
  ComPtr<IUnknown> AsObject() const;
  bool* AsBoolRef() const;

 private:
  std::variant<std::monostate, bool, int64_t, std::string, ComPtr<IUnknown>, bool*> value_;
};

struct DispParams {
  std::vector<Variant> args;
};

struct IDispatch : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{E9259F31-52EA-4031-9D7B-8980E765DBD4}");

  // Number of type descriptions offered (0 or 1); our objects offer none.
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  // Runs member `id` with `params`; the result (if any) into *result, which may be null.
  // DISP_E_MEMBERNOTFOUND for an unknown id.
  virtual HRESULT Invoke(DISPID id, const DispParams& params, Variant* result) = 0;
};

inline std::optional<bool> Variant::AsBool() const {
  if (auto* b = std::get_if<bool>(&value_)) return *b;
  if (auto* r = std::get_if<bool*>(&value_)) return *r != nullptr ? std::optional<bool>(**r) : std::nullopt;
  return std::nullopt;
}
inline std::optional<int64_t> Variant::AsInt() const {
  if (auto* i = std::get_if<int64_t>(&value_)) return *i;
  return std::nullopt;
}
inline std::optional<std::string> Variant::AsString() const {
  if (auto* s = std::get_if<std::string>(&value_)) return *s;
  return std::nullopt;
}
inline ComPtr<IUnknown> Variant::AsObject() const {
  if (auto* o = std::get_if<ComPtr<IUnknown>>(&value_)) return *o;
  return nullptr;
}
inline bool* Variant::AsBoolRef() const {
  if (auto* r = std::get_if<bool*>(&value_)) return *r;
  return nullptr;
}

}  // namespace stashwell
