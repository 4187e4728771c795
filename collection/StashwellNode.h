#pragma once
// Collection nodes: thin polymorphic views of the document's elements. A node caches only its
// kind and its parent; every read and change goes straight to the element.

#include <cstdint>
#include <string>
#include <vector>

#include "collection/XmlNodeWrapper.h"

namespace stashwell {

class CCollectionStore;

enum NodeKind : std::int32_t { NODE_UNDEFINED = 0, NODE_FOLDER = 1, NODE_HTML = 2, NODE_LINK = 3 };
enum NodeAttribute : int { ATTR_KEY = 0, ATTR_NAME = 1, ATTR_VALUE = 2, ATTR_LINK = 3 };

// Element name of a kind: "FOLDER", "HTML", "LINK" and true; "UNDEFINED" and false otherwise.
bool KindName(int kind, std::string& out);
// "KEY", "NAME", "VALUE", "LINK" for 0 to 3; empty for any other index. Always true.
bool AttributeName(int index, std::string& out);

class CStashwellNode {
 public:
  // A node on `element` under `parent` (null for the root). `store` resolves GetChildren.
  CStashwellNode(CXmlNodeWrapper element, CStashwellNode* parent, CCollectionStore* store);
  CStashwellNode(const CStashwellNode& other) = default;
  CStashwellNode& operator=(const CStashwellNode&) = delete;
  virtual ~CStashwellNode() = default;

  // Takes over element, kind and parent (and store) of `other`.
  virtual bool Assign(const CStashwellNode& other);
  // 1 to 3 once the element's local name is recognised; 0 (asked again next time) otherwise.
  virtual int GetKind();
  // Getters assign `out` and return true when the attribute exists; else false, `out` untouched.
  virtual bool GetKey(std::string& out);
  // Like every KEY change through a node of a store (SetAttribute, AddAttribute), this keeps the
  // store's index keyed by KEY (CCollectionStore::ChangeKey): false for a KEY another node has.
  virtual bool SetKey(const std::string& value);
  virtual bool GetName(std::string& out);
  virtual bool SetName(const std::string& value);
  virtual bool GetValue(std::string& out);
  virtual bool SetValue(const std::string& value);
  virtual bool GetLink(std::string& out);
  virtual bool SetLink(const std::string& value);
  // True when the element has at least one child node of any type.
  virtual bool HasChildren();
  virtual bool IsFolder();
  // Appends the indexed node objects of the child elements in document order (folders only).
  virtual bool GetChildren(std::vector<CStashwellNode*>& list);
  virtual bool GetAttribute(const std::string& name, std::string& out);
  // Changes an existing attribute; never creates one.
  virtual bool SetAttribute(const std::string& name, const std::string& value);
  // Creates the attribute (last) or replaces the one of that name.
  virtual bool AddAttribute(const std::string& name, const std::string& value);
  virtual bool AddAttribute(const std::string& name);

  CStashwellNode* GetParent() const { return parent_; }
  const CXmlNodeWrapper& Element() const { return element_; }
  CCollectionStore* Store() const { return store_; }

 protected:
  CXmlNodeWrapper element_;
  std::int32_t kind_ = NODE_UNDEFINED;
  CStashwellNode* parent_ = nullptr;
  CCollectionStore* store_ = nullptr;
};

class CFolderNode : public CStashwellNode {
 public:
  using CStashwellNode::CStashwellNode;
  explicit CFolderNode(const CStashwellNode& other) : CStashwellNode(other) {}
  bool GetLink(std::string& out) override;
  bool SetLink(const std::string& value) override;
  bool IsFolder() override { return true; }
  bool GetChildren(std::vector<CStashwellNode*>& list) override;
};

class CHtmlNode : public CStashwellNode {
 public:
  using CStashwellNode::CStashwellNode;
  explicit CHtmlNode(const CStashwellNode& other) : CStashwellNode(other) {}
  bool HasChildren() override { return false; }
};

class CLinkNode : public CStashwellNode {
 public:
  using CStashwellNode::CStashwellNode;
  explicit CLinkNode(const CStashwellNode& other) : CStashwellNode(other) {}
  // A link's VALUE reads as empty and cannot be changed through the node.
  bool GetValue(std::string& out) override;
  bool SetValue(const std::string& value) override;
  bool HasChildren() override { return false; }
};

}  // namespace stashwell
