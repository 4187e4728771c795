#pragma once
// An element of a page, read through the add-on's own script world. Built only from values that
// really are elements; every accessor type-checks what the page answers.

#include <optional>
#include <string>

#include "page/dom/JsValue.h"

namespace stashwell::dom {

class DomElement {
 public:
  // The element behind `value`, or nothing when it is not an Element.
  static std::optional<DomElement> From(JsValue value);

  const JsValue& value() const { return value_; }
  std::string TagName() const;  // upper case, "" when unreadable
  bool IsFont() const;          // a FONT element
  bool IsTextArea() const;

  // The `children` collection, or nothing when it is not an HTMLCollection.
  std::optional<JsValue> Children() const;
  // getAttribute: nothing when the attribute is absent or the answer is not a string.
  std::optional<std::string> GetAttribute(const char* name) const;
  bool HasAttribute(const char* name) const;
  bool RemoveAttribute(const char* name) const;
  std::optional<std::string> OuterHtml() const;
  // insertAdjacentHTML(position, markup); false when the page refused it.
  bool InsertAdjacentHtml(const char* position, const std::string& markup) const;

  // The inline style's background colour as the engine writes it ("rgb(255, 255, 0)").
  std::optional<std::string> StyleBackgroundColor() const;
  bool SetStyleBackgroundColor(const std::string& color) const;
  // A FONT element's color attribute as text; nothing for other elements.
  std::optional<std::string> FontColor() const;

  std::optional<double> ScrollTop() const;
  std::optional<double> ScrollLeft() const;

 private:
  explicit DomElement(JsValue value) : value_(std::move(value)) {}
  JsValue value_;
};

// Length of a collection (HTMLCollection, NodeList); nothing when unreadable.
std::optional<unsigned> CollectionLength(const JsValue& collection);

}  // namespace stashwell::dom
