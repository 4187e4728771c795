/*
 * Wraps a page element that From has checked once, so the accessors need not test again that they
 * hold an Element. Each accessor goes through JsValue and narrows the answer to the expected type,
 * which keeps an unreadable answer apart from an empty one.
 */
#include "page/dom/DomElement.h"

#include <limits>

namespace stashwell::dom {

std::optional<DomElement> DomElement::From(JsValue value) {
  if (!value.IsInstanceOf("Element")) return std::nullopt;
  return DomElement(std::move(value));
}

std::string DomElement::TagName() const {
  return value_.Get("tagName").AsString().value_or(std::string());
}

bool DomElement::IsFont() const { return value_.IsInstanceOf("HTMLFontElement"); }
bool DomElement::IsTextArea() const { return value_.IsInstanceOf("HTMLTextAreaElement"); }

std::optional<JsValue> DomElement::Children() const {
  JsValue children = value_.Get("children");
  // This collection is live: adding or removing a child while stepping through it by index shifts
  // the later entries.
  if (!children.IsInstanceOf("HTMLCollection")) return std::nullopt;
  return children;
}

std::optional<std::string> DomElement::GetAttribute(const char* name) const {
  return value_.Call("getAttribute", {value_.NewString(name)}).AsString();
}

bool DomElement::HasAttribute(const char* name) const {
  return value_.Call("hasAttribute", {value_.NewString(name)}).AsBool().value_or(false);
}

bool DomElement::RemoveAttribute(const char* name) const {
  // The method returns undefined, which is still a non-empty JsValue, so true means the call did
  // not throw, even if the attribute was absent.
  return static_cast<bool>(value_.Call("removeAttribute", {value_.NewString(name)}));
}

std::optional<std::string> DomElement::OuterHtml() const {
  return value_.Get("outerHTML").AsString();
}

bool DomElement::InsertAdjacentHtml(const char* position, const std::string& markup) const {
  return static_cast<bool>(
      value_.Call("insertAdjacentHTML", {value_.NewString(position), value_.NewString(markup)}));
}

std::optional<std::string> DomElement::StyleBackgroundColor() const {
  JsValue style = value_.Get("style");
  if (!style.IsInstanceOf("CSSStyleDeclaration")) return std::nullopt;
  // Without an inline background this is an empty string, not nothing.
  return style.Get("backgroundColor").AsString();
}

bool DomElement::SetStyleBackgroundColor(const std::string& color) const {
  JsValue style = value_.Get("style");
  if (!style.IsInstanceOf("CSSStyleDeclaration")) return false;
  // The engine ignores a colour it cannot parse without throwing, so true does not prove that the
  // colour changed.
  return style.SetString("backgroundColor", color);
}

std::optional<std::string> DomElement::FontColor() const {
  if (!IsFont()) return std::nullopt;
  return value_.Get("color").AsString();
}

std::optional<double> DomElement::ScrollTop() const { return value_.Get("scrollTop").AsNumber(); }
std::optional<double> DomElement::ScrollLeft() const { return value_.Get("scrollLeft").AsNumber(); }

std::optional<unsigned> CollectionLength(const JsValue& collection) {
  std::optional<double> length = collection.Get("length").AsNumber();
  // The range is tested before the cast because converting a double outside the range of unsigned
  // is undefined behaviour. With a 32-bit unsigned, 4294967295 passes, while 4294967296 and -1
  // give nothing.
  if (!length || *length < 0 || *length > std::numeric_limits<unsigned>::max()) return std::nullopt;
  return static_cast<unsigned>(*length);
}

}  // namespace stashwell::dom
