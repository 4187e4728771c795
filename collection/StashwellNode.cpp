/*
 * Turns node calls into attribute reads and writes on the wrapped XML element. The named accessors
 * of the base class go through the virtual GetAttribute and SetAttribute, where a KEY change on a
 * node with a store is handed to that store. The folder and link classes override only what
 * differs for them.
 */
#include "collection/StashwellNode.h"

#include "collection/CollectionStore.h"

namespace stashwell {
namespace {

// Indexed by the NodeKind values, as the next table is by NodeAttribute, so the order must follow
// the enums.
constexpr const char* kKindNames[] = {"UNDEFINED", "FOLDER", "HTML", "LINK"};
constexpr const char* kAttributeNames[] = {"KEY", "NAME", "VALUE", "LINK"};

}  // namespace

bool KindName(int kind, std::string& out) {
  // Checked before indexing: 0, 4 or a negative kind falls back to entry 0 and returns false.
  bool known = kind >= NODE_FOLDER && kind <= NODE_LINK;
  out = kKindNames[known ? kind : NODE_UNDEFINED];
  return known;
}

bool AttributeName(int index, std::string& out) {
  if (index >= ATTR_KEY && index <= ATTR_LINK) {
    out = kAttributeNames[index];
  } else {
    out.clear();
  }
  return true;
}

CStashwellNode::CStashwellNode(CXmlNodeWrapper element, CStashwellNode* parent,
                               CCollectionStore* store)
    : element_(element), parent_(parent), store_(store) {}

// Copies fields, not the class: a CLinkNode assigned from a folder still answers false from
// HasChildren.
bool CStashwellNode::Assign(const CStashwellNode& other) {
  element_ = other.element_;
  kind_ = other.kind_;
  parent_ = other.parent_;
  store_ = other.store_;
  return true;
}

int CStashwellNode::GetKind() {
  if (kind_ != NODE_UNDEFINED) return kind_;
  std::string_view name = element_.BaseNameView();
  for (int kind = NODE_FOLDER; kind <= NODE_LINK; ++kind) {
    if (name == kKindNames[kind]) {
      kind_ = kind;
      break;
    }
  }
  return kind_;
}

bool CStashwellNode::GetKey(std::string& out) { return GetAttribute("KEY", out); }
bool CStashwellNode::SetKey(const std::string& value) { return SetAttribute("KEY", value); }
bool CStashwellNode::GetName(std::string& out) { return GetAttribute("NAME", out); }
bool CStashwellNode::SetName(const std::string& value) { return SetAttribute("NAME", value); }
bool CStashwellNode::GetValue(std::string& out) { return GetAttribute("VALUE", out); }
bool CStashwellNode::SetValue(const std::string& value) { return SetAttribute("VALUE", value); }
bool CStashwellNode::GetLink(std::string& out) { return GetAttribute("LINK", out); }
bool CStashwellNode::SetLink(const std::string& value) { return SetAttribute("LINK", value); }

bool CStashwellNode::HasChildren() { return element_.ChildCount() > 0; }
bool CStashwellNode::IsFolder() { return false; }

bool CStashwellNode::GetChildren(std::vector<CStashwellNode*>& list) {
  list.clear();
  return false;
}

bool CStashwellNode::GetAttribute(const std::string& name, std::string& out) {
  return element_.GetAttribute(name, out);
}

bool CStashwellNode::SetAttribute(const std::string& name, const std::string& value) {
  // Without a store there is no index to keep in step, so KEY is then written like other
  // attributes.
  if (name == "KEY" && store_ != nullptr) return store_->ChangeKey(*this, value, false);
  return element_.SetAttribute(name, value);
}

bool CStashwellNode::AddAttribute(const std::string& name, const std::string& value) {
  if (name == "KEY" && store_ != nullptr) return store_->ChangeKey(*this, value, true);
  return element_.SetNamedItem(name, value);
}

// Goes through the two-argument overload, so an empty KEY also reaches ChangeKey.
bool CStashwellNode::AddAttribute(const std::string& name) { return AddAttribute(name, {}); }

// Leaves the string untouched; only the named accessors refuse, GetAttribute still reads LINK.
bool CFolderNode::GetLink(std::string&) { return false; }
bool CFolderNode::SetLink(const std::string&) { return false; }

bool CFolderNode::GetChildren(std::vector<CStashwellNode*>& list) {
  // Unlike the base version, this does not clear the list; without a store it adds nothing and
  // still returns true.
  if (store_ == nullptr) return true;
  store_->AppendChildNodes(element_, list);
  return true;
}

bool CLinkNode::GetValue(std::string& out) {
  out.clear();
  return true;
}

// Reports success without writing, whereas a folder's SetLink returns false.
bool CLinkNode::SetValue(const std::string&) { return true; }

}  // namespace stashwell
