#pragma once
// One node of the collection document. A light handle (copying it copies the handle, not the
// node); every change through it is counted by its document. A removed node stays readable.

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace stashwell {

class CXmlDocumentWrapper;

// True when `text` is UTF-8 without NUL: what the document stores, apart from characters XML does
// not allow (C0 controls, U+FFFE, U+FFFF), which become U+FFFD. Other text is stored with U+FFFD in
// place of each bad byte, since a saved file holding it could not be read.
bool IsDocumentText(std::string_view text);

class CXmlNodeWrapper {
 public:
  CXmlNodeWrapper() = default;
  CXmlNodeWrapper(pugi::xml_node node, CXmlDocumentWrapper* document)
      : node_(node), document_(document) {}

  bool IsEmpty() const { return !node_; }
  pugi::xml_node Node() const { return node_; }
  CXmlDocumentWrapper* Document() const { return document_; }
  // Hands the node to the caller and leaves this wrapper empty.
  pugi::xml_node TakeNode();
  bool operator==(const CXmlNodeWrapper& other) const { return node_ == other.node_; }
  bool operator!=(const CXmlNodeWrapper& other) const { return node_ != other.node_; }

  // Attributes by index, in document order (new ones last). Empty/0/false when out of range.
  int AttributeCount() const;
  std::string AttributeNameAt(int i) const;
  std::string AttributeValueAt(int i) const;
  bool SetAttributeValueAt(const std::string& value, int i);

  // Attributes by exact (case-sensitive) name; the first of that name wins.
  bool GetAttribute(std::string_view name, std::string& out) const;
  // The same without a copy; valid until the attribute changes.
  std::optional<std::string_view> AttributeView(std::string_view name) const;
  // Changes an existing attribute; false (nothing created) when there is none.
  bool SetAttribute(std::string_view name, const std::string& value);
  // Creates the attribute last, or replaces the one of that name in place; never leaves two.
  bool SetNamedItem(std::string_view name, const std::string& value);
  // Removes every attribute of that name; a missing name is no error.
  void RemoveNamedItem(std::string_view name);

  // Child nodes of every type, in document order.
  int ChildCount() const;
  CXmlNodeWrapper ChildAt(int i) const;
  // Cheap sequential walks (ChildAt is linear in i).
  CXmlNodeWrapper FirstChild() const;
  CXmlNodeWrapper NextSibling() const;
  bool IsElement() const { return node_.type() == pugi::node_element; }

  // The element name without namespace prefix; empty with no node or for non-elements.
  std::string BaseName() const;
  std::string_view BaseNameView() const;

  // Appends a new element `name` (no namespace) as the last child; empty with no node.
  CXmlNodeWrapper AppendElement(const std::string& name);
  // Removes `child` with everything below it; it stays readable. Nothing when it is no child.
  void RemoveChildElement(const CXmlNodeWrapper& child);

 private:
  void NoteChange();

  pugi::xml_node node_;
  CXmlDocumentWrapper* document_ = nullptr;
};

}  // namespace stashwell
