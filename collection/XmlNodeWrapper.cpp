/*
 * Reads and edits the attributes and children of one pugixml node through a handle that also
 * carries its document pointer. Lookups by index or name go through two helpers that answer with
 * an empty attribute when nothing matches, so callers test the handle. Values are written through
 * one routine that repairs the text first, and edits raise the document's change count. Child
 * handles get the same document pointer, so edits through them are counted there too.
 */
#include "collection/XmlNodeWrapper.h"

#include <glib.h>

#include <cstring>

#include "collection/XmlCharacters.h"
#include "collection/XmlDocumentWrapper.h"

namespace stashwell {
namespace {

// Walks the linked list, so the cost grows with i. An empty node or an i past the end yields an
// empty attribute.
pugi::xml_attribute AttributeAt(pugi::xml_node node, int i) {
  if (i < 0) return {};
  pugi::xml_attribute attribute = node.first_attribute();
  for (; attribute && i > 0; --i) attribute = attribute.next_attribute();
  return attribute;
}

// `wanted` need not end in NUL, so the lengths are compared first: "id" does not match "idx" (2
// against 3).
bool NameIs(const pugi::char_t* name, std::string_view wanted) {
  return std::strlen(name) == wanted.size() && std::memcmp(name, wanted.data(), wanted.size()) == 0;
}

pugi::xml_attribute FindByName(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (NameIs(a.name(), name)) return a;
  return {};
}

bool SetText(pugi::xml_attribute attribute, const std::string& value) {
  if (IsDocumentText(value)) {
    if (!HasNonXmlCharacters(value)) return attribute.set_value(value.c_str(), value.size());
    // The repaired copy lives until the end of this statement, which is enough because pugixml
    // copies the value.
    return attribute.set_value(ReplaceNonXmlCharacters(value).c_str());
  }
  // Each bad byte, NUL included, becomes U+FFFD, so the result can be passed on as a C string. The
  // buffer is ours to free.
  gchar* repaired = g_utf8_make_valid(value.data(), static_cast<gssize>(value.size()));
  bool set = attribute.set_value(ReplaceNonXmlCharacters(repaired).c_str());
  g_free(repaired);
  return set;
}

}  // namespace

bool IsDocumentText(std::string_view text) {
  return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

// Only the node is given up; the document pointer stays.
pugi::xml_node CXmlNodeWrapper::TakeNode() {
  pugi::xml_node node = node_;
  node_ = pugi::xml_node();
  return node;
}

void CXmlNodeWrapper::NoteChange() {
  if (document_ != nullptr) document_->NoteChange();
}

int CXmlNodeWrapper::AttributeCount() const {
  int count = 0;
  for (pugi::xml_attribute a = node_.first_attribute(); a; a = a.next_attribute()) ++count;
  return count;
}

std::string CXmlNodeWrapper::AttributeNameAt(int i) const {
  pugi::xml_attribute attribute = AttributeAt(node_, i);
  return attribute ? attribute.name() : std::string();
}

std::string CXmlNodeWrapper::AttributeValueAt(int i) const {
  pugi::xml_attribute attribute = AttributeAt(node_, i);
  return attribute ? attribute.value() : std::string();
}

bool CXmlNodeWrapper::SetAttributeValueAt(const std::string& value, int i) {
  pugi::xml_attribute attribute = AttributeAt(node_, i);
  if (!attribute || !SetText(attribute, value)) return false;
  // Counted only once the value is stored, even if it equals the old one.
  NoteChange();
  return true;
}

bool CXmlNodeWrapper::GetAttribute(std::string_view name, std::string& out) const {
  pugi::xml_attribute attribute = FindByName(node_, name);
  // A missing attribute leaves `out` untouched.
  if (!attribute) return false;
  out.assign(attribute.value());
  return true;
}

std::optional<std::string_view> CXmlNodeWrapper::AttributeView(std::string_view name) const {
  pugi::xml_attribute attribute = FindByName(node_, name);
  // No value means the attribute is missing; an empty view means it is there with an empty value.
  if (!attribute) return std::nullopt;
  return std::string_view(attribute.value());
}

bool CXmlNodeWrapper::SetAttribute(std::string_view name, const std::string& value) {
  pugi::xml_attribute attribute = FindByName(node_, name);
  if (!attribute || !SetText(attribute, value)) return false;
  NoteChange();
  return true;
}

bool CXmlNodeWrapper::SetNamedItem(std::string_view name, const std::string& value) {
  if (!IsElement() || name.empty()) return false;
  pugi::xml_attribute attribute = FindByName(node_, name);
  if (attribute) {
    // A hand-edited file may repeat a name; the replacement leaves only the first.
    for (pugi::xml_attribute next = attribute.next_attribute(); next;) {
      // Fetched before the removal, because a removed attribute can no longer lead to its
      // successor.
      pugi::xml_attribute after = next.next_attribute();
      if (NameIs(next.name(), name)) node_.remove_attribute(next);
      next = after;
    }
  } else {
    attribute = node_.append_attribute(std::string(name).c_str());
    if (!attribute) return false;
  }
  // Counted before the value is set: an attribute may already have been added or duplicates
  // dropped, and that change stands even if SetText fails.
  NoteChange();
  return SetText(attribute, value);
}

void CXmlNodeWrapper::RemoveNamedItem(std::string_view name) {
  // The search restarts after each removal, since the removed handle is unusable. Three attributes
  // of that name raise the count by three.
  for (pugi::xml_attribute a = FindByName(node_, name); a; a = FindByName(node_, name)) {
    node_.remove_attribute(a);
    NoteChange();
  }
}

int CXmlNodeWrapper::ChildCount() const {
  int count = 0;
  for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) ++count;
  return count;
}

CXmlNodeWrapper CXmlNodeWrapper::ChildAt(int i) const {
  if (i < 0) return {};
  pugi::xml_node child = node_.first_child();
  for (; child && i > 0; --i) child = child.next_sibling();
  return {child, document_};
}

CXmlNodeWrapper CXmlNodeWrapper::FirstChild() const { return {node_.first_child(), document_}; }

CXmlNodeWrapper CXmlNodeWrapper::NextSibling() const { return {node_.next_sibling(), document_}; }

std::string_view CXmlNodeWrapper::BaseNameView() const {
  if (!IsElement()) return {};
  std::string_view name = node_.name();
  // Splits at the first colon: "a:b" gives "b", and "a:b:c" gives "b:c". The view points into the
  // node's own name.
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string CXmlNodeWrapper::BaseName() const { return std::string(BaseNameView()); }

CXmlNodeWrapper CXmlNodeWrapper::AppendElement(const std::string& name) {
  if (!node_ || name.empty()) return {};
  pugi::xml_node element = node_.append_child(name.c_str());
  // pugixml refuses children under node types that cannot hold them, such as text; nothing is
  // counted then.
  if (!element) return {};
  NoteChange();
  return {element, document_};
}

void CXmlNodeWrapper::RemoveChildElement(const CXmlNodeWrapper& child) {
  // Only a direct child qualifies; a grandchild is ignored. A document is required because its
  // holding place is what keeps the removed subtree readable.
  if (!node_ || !child.node_ || child.node_.parent() != node_ || document_ == nullptr) return;
  document_->Detach(child.node_);
  NoteChange();
}

}  // namespace stashwell
