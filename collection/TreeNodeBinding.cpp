#include "collection/TreeNodeBinding.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "collection/CollectionStore.h"
#include "collection/NodeIndex.h"
#include "collection/StashwellNode.h"
#include "collection/XmlDocumentWrapper.h"

namespace stashwell {
namespace {

bool ImagesOfKind(int kind, int& image, int& selectedImage) {
  switch (kind) {
    case NODE_FOLDER:
      image = kImageFolder, selectedImage = kImageFolderOpen;
      return true;
    case NODE_HTML:
      image = selectedImage = kImagePage;
      return true;
    case NODE_LINK:
      image = selectedImage = kImageLink;
      return true;
    default:
      return false;
  }
}

std::string NameOf(CStashwellNode* node) {
  std::string name;
  node->GetName(name);
  return name;
}

// The form keys are indexed under: KEYs are compared ignoring the case of ASCII letters.
std::string FoldedKey(std::string key) {
  for (char& c : key) c = g_ascii_tolower(c);
  return key;
}

// What the KEY index holds of a key: a hash of its folded form, made without a copy, eight bytes
// at a time (a folder of thousands opened hashes every KEY in it). A hit is checked against the
// node's KEY, so two keys of one hash only cost a look in the store.
std::uint64_t FoldedKeyHash(std::string_view key) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  std::uint64_t hash = 14695981039346656037ull ^ key.size();
  for (std::size_t at = 0; at < key.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, key.data() + at, std::min<std::size_t>(8, key.size() - at));
    // Each byte from 'A' to 'Z' gets its 0x20 bit: its small letter. (Seven bits per byte plus
    // at most 63 never carry into the next byte.)
    const std::uint64_t low = word & ~kHigh;
    const std::uint64_t fromA = low + kOnes * (0x80 - 'A');
    const std::uint64_t pastZ = low + kOnes * (0x7f - 'Z');
    word |= (fromA & ~pastZ & ~word & kHigh) >> 2;
    hash = (hash ^ word) * 0x9e3779b97f4a7c15ull;
    hash ^= hash >> 29;
  }
  return hash;
}

bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}


std::string KeyOf(CStashwellNode* node) {
  std::string key;
  node->GetKey(key);
  return key;
}

std::string UpperKey(std::string key) {
  for (char& c : key) c = g_ascii_toupper(c);
  return key;
}

// Levels of the node's subtree, from the nodes (a tree's deferred items would have to be built).
int NodeHeight(CStashwellNode* node) {
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  int height = 0;
  for (CStashwellNode* child : children) height = std::max(height, NodeHeight(child));
  return height + 1;
}

}  // namespace

CTreeNodeBinding::CTreeNodeBinding(ITreeView& tree, CCollectionStore* store)
    : tree_(tree), store_(store) {}

CCollectionStore& CTreeNodeBinding::Store() const {
  return store_ != nullptr ? *store_ : GetCollectionStore();
}

TreeItem CTreeNodeBinding::InsertItemByKind(const std::string& text, int kind, TreeItem parentItem,
                                            TreeItem insertAfter) {
  int image = 0, selectedImage = 0;
  if (!ImagesOfKind(kind, image, selectedImage)) return 0;
  return tree_.InsertItem(parentItem, insertAfter, text, image, selectedImage);
}

void CTreeNodeBinding::Bind(TreeItem item, CStashwellNode* node) {
  ++changes_;
  itemNodes_.Set(item, reinterpret_cast<std::uintptr_t>(node));
  nodeItems_.Set(reinterpret_cast<std::uintptr_t>(node), item);
  keyItems_.Set(FoldedKeyHash(NodeIndex::KeyOf(node)), item);
}

void CTreeNodeBinding::Unbind(TreeItem item) {
  CStashwellNode* node = NodeOf(item);
  if (node == nullptr) return;
  ++changes_;
  itemNodes_.Erase(item);
  deferred_.erase(item);
  // A moved node is bound to its new item already: only this item's own entries go.
  const auto nodeKey = reinterpret_cast<std::uintptr_t>(node);
  if (nodeItems_.Find(nodeKey) == item) nodeItems_.Erase(nodeKey);
  const std::uint64_t keyHash = FoldedKeyHash(NodeIndex::KeyOf(node));
  if (keyItems_.Find(keyHash) == item) keyItems_.Erase(keyHash);
}

void CTreeNodeBinding::Clear() {
  ++changes_;
  itemNodes_.Clear();
  nodeItems_.Clear();
  keyItems_.Clear();
  deferred_.clear();
}

bool CTreeNodeBinding::Fill() {
  Clear();
  CStashwellNode* root = Store().GetRootNode();
  if (root == nullptr) return true;
  TreeItem top = InsertItemByKind(NameOf(root), NODE_FOLDER, kTreeRoot, kTreeLast);
  if (top == 0) return true;
  Bind(top, root);
  AddChildItems(top, root);
  tree_.Expand(top);
  return true;
}

bool CTreeNodeBinding::AddChildItems(TreeItem parentItem, CStashwellNode* node) {
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  itemNodes_.Reserve(itemNodes_.Size() + children.size());
  nodeItems_.Reserve(nodeItems_.Size() + children.size());
  keyItems_.Reserve(keyItems_.Size() + children.size());
  for (CStashwellNode* child : children) InsertNodeItem(parentItem, child);
  return true;
}

TreeItem CTreeNodeBinding::InsertNodeItem(TreeItem parentItem, CStashwellNode* node) {
  TreeItem item = InsertItemByKind(NameOf(node), node->GetKind(), parentItem, kTreeLast);
  if (item == 0) return 0;
  Bind(item, node);
  if (!node->HasChildren()) return item;
  if (tree_.DeferChildren(item, *this))
    deferred_[item] = node;
  else
    AddChildItems(item, node);
  return item;
}

void CTreeNodeBinding::BuildChildren(TreeItem item) {
  auto entry = deferred_.find(item);
  if (entry == deferred_.end()) return;
  CStashwellNode* node = entry->second;
  deferred_.erase(entry);
  // Another panel of the process may have moved the folder since: its node object then no longer
  // holds the children, the node indexed under its KEY does.
  CStashwellNode* current = nullptr;
  if (Store().FindNode(KeyOf(node), current) && current != node) {
    node = current;
    Bind(item, node);
  }
  ++changes_;
  AddChildItems(item, node);
}

void CTreeNodeBinding::EnsureBuilt(TreeItem item) {
  if (deferred_.count(item) == 0) return;
  // The tree builds them its way (GetChildItem asks for them); a tree that did not is built here.
  tree_.GetChildItem(item);
  BuildChildren(item);
}

TreeItem CTreeNodeBinding::BuiltChildOf(TreeItem item) const {
  return deferred_.count(item) != 0 ? 0 : tree_.GetChildItem(item);
}

bool CTreeNodeBinding::MirrorChange(const CollectionChange& change) {
  switch (change.type) {
    case ChangeType::kAdded:
      return ShowAdded(FindItemByKey(change.parentKey), change.nodeKey) != 0;
    case ChangeType::kDeleted:
      return RemoveItem(FindItemByKey(change.nodeKey));
    case ChangeType::kRenamed:
      return RelabelItem(FindItemByKey(change.nodeKey));
    case ChangeType::kMoved: {
      const TreeItem target = FindItemByKey(change.parentKey);
      return MoveItem(target, FindItemByKey(change.nodeKey)) != 0;
    }
    case ChangeType::kFlagCleared:
      return false;
  }
  return false;
}

TreeItem CTreeNodeBinding::ShowAdded(TreeItem parentItem, const std::string& key) {
  CStashwellNode* parent = NodeOf(parentItem);
  if (parent == nullptr || !parent->IsFolder()) return 0;
  // The new item goes last among the folder's own, which are there first. Found by its KEY, the
  // entry is shown where the store holds it, once however often the change is mirrored.
  EnsureBuilt(parentItem);
  return FindItemByKey(key);
}

bool CTreeNodeBinding::RemoveItem(TreeItem item) {
  if (NodeOf(item) == nullptr || tree_.GetParentItem(item) == 0) return false;
  // Children never built need not be built to go.
  if (TreeItem child = BuiltChildOf(item)) DeleteItems(child, false);
  Unbind(item);
  tree_.DeleteItem(item);
  return true;
}

bool CTreeNodeBinding::DeleteItems(TreeItem item, bool keepItem) {
  // Siblings in a loop, children by recursion: the depth is that of the tree, not its width.
  for (TreeItem current = item; current != 0;) {
    TreeItem next = keepItem ? 0 : tree_.GetNextSiblingItem(current);
    if (TreeItem child = BuiltChildOf(current)) DeleteItems(child, false);
    if (!keepItem) {
      Unbind(current);
      tree_.DeleteItem(current);
    }
    current = next;
  }
  return true;
}

bool CTreeNodeBinding::RelabelItem(TreeItem item) {
  CStashwellNode* node = NodeOf(item);
  if (node == nullptr) return false;
  tree_.SetItemText(item, NameOf(node));
  return true;
}

bool CTreeNodeBinding::IsFolderItem(TreeItem item) const {
  CStashwellNode* node = NodeOf(item);
  return node != nullptr && node->IsFolder();
}

TreeItem CTreeNodeBinding::MoveItem(TreeItem targetItem, TreeItem item) {
  if (!CanMove(targetItem, item)) return 0;
  EnsureBuilt(targetItem);
  return MoveItemTree(item, targetItem, kTreeLast, true);
}

bool CTreeNodeBinding::CanMove(TreeItem targetItem, TreeItem item) const {
  if (NodeOf(item) == nullptr || !IsFolderItem(targetItem)) return false;
  // The top item never moves, and a folder never goes into its own subtree.
  if (tree_.GetParentItem(item) == 0 || IsSameOrBelow(targetItem, item)) return false;
  // The store refuses nodes nested deeper than a collection file may hold: a subtree that would
  // not fit below the target would leave the document on the way and never come back. A subtree
  // that goes no deeper than it is now fits already.
  const int targetDepth = DepthOf(targetItem);
  if (targetDepth < DepthOf(item)) return true;
  return targetDepth + SubtreeHeight(item) <= CXmlDocumentWrapper::kMaxDepth;
}

bool CTreeNodeBinding::IsSameOrBelow(TreeItem item, TreeItem ancestor) const {
  for (TreeItem current = item; current != 0; current = tree_.GetParentItem(current))
    if (current == ancestor) return true;
  return false;
}

int CTreeNodeBinding::DepthOf(TreeItem item) const {
  int depth = 0;
  for (TreeItem current = item; current != 0; current = tree_.GetParentItem(current)) ++depth;
  return depth;
}

int CTreeNodeBinding::SubtreeHeight(TreeItem item) const {
  if (heightCache_.item == item && heightCache_.changes == changes_) return heightCache_.height;
  CStashwellNode* node = NodeOf(item);
  if (node == nullptr) return 1;
  heightCache_ = {item, changes_, NodeHeight(node)};
  return heightCache_.height;
}

TreeItem CTreeNodeBinding::MoveItemTree(TreeItem item, TreeItem targetItem, TreeItem insertAfter,
                                        bool alone) {
  if (item == 0 || targetItem == 0) return 0;
  TreeItem first = 0;
  for (TreeItem current = item; current != 0;) {
    TreeItem next = alone ? 0 : tree_.GetNextSiblingItem(current);
    EnsureBuilt(current);
    TreeItem child = tree_.GetChildItem(current);
    TreeItem newItem = CopyItem(current, targetItem, insertAfter);
    if (first == 0) first = newItem;
    if (child != 0 && newItem != 0) MoveItemTree(child, newItem, insertAfter, false);
    Unbind(current);
    tree_.DeleteItem(current);
    current = next;
  }
  return first;
}

TreeItem CTreeNodeBinding::CopyItem(TreeItem item, TreeItem targetItem, TreeItem insertAfter) {
  CStashwellNode* node = NodeOf(item);
  CStashwellNode* target = NodeOf(targetItem);
  int image = 0, selectedImage = 0;
  std::string text;
  tree_.GetItemImages(item, image, selectedImage);
  tree_.GetItemText(item, text);
  TreeItem newItem = tree_.InsertItem(targetItem, insertAfter, text, image, selectedImage);
  if (newItem == 0 || node == nullptr) return newItem;
  if (target == nullptr) {
    Bind(newItem, node);
    return newItem;
  }
  // The store moved the entry already: its node object there is the one indexed under its KEY.
  CStashwellNode* moved = nullptr;
  Bind(newItem, Store().FindNode(KeyOf(node), moved) ? moved : node);
  return newItem;
}

CStashwellNode* CTreeNodeBinding::NodeOf(TreeItem item) const {
  return reinterpret_cast<CStashwellNode*>(itemNodes_.Find(item));
}

std::vector<std::pair<TreeItem, CStashwellNode*>> CTreeNodeBinding::itemNodes() const {
  std::vector<std::pair<TreeItem, CStashwellNode*>> bound;
  bound.reserve(itemNodes_.Size());
  itemNodes_.ForEach([&](std::uint64_t item, std::uint64_t node) {
    bound.emplace_back(item, reinterpret_cast<CStashwellNode*>(node));
  });
  return bound;
}

TreeItem CTreeNodeBinding::FindItemByKey(const std::string& key) const {
  if (const TreeItem found = keyItems_.Find(FoldedKeyHash(key))) {
    // A node's KEY changed by another panel of the process leaves an entry behind: check it.
    CStashwellNode* node = NodeOf(found);
    if (node != nullptr && SameKey(NodeIndex::KeyOf(node), key)) return found;
  }
  // The store's index is exact: the KEYs the program makes are lower case, hand-made ones may be
  // upper case.
  CStashwellNode* node = nullptr;
  if (!Store().FindNode(key, node) && !Store().FindNode(FoldedKey(key), node) &&
      !Store().FindNode(UpperKey(key), node))
    return 0;
  // Inserting the deferred items of the entry's folders changes no entry the reader sees.
  return const_cast<CTreeNodeBinding*>(this)->ItemOfNode(node);
}

TreeItem CTreeNodeBinding::ItemOfNode(CStashwellNode* node) {
  if (const TreeItem found = nodeItems_.Find(reinterpret_cast<std::uintptr_t>(node))) return found;
  CStashwellNode* parent = node->GetParent();
  TreeItem parentItem = parent != nullptr ? ItemOfNode(parent) : 0;
  if (parentItem == 0) return 0;
  EnsureBuilt(parentItem);
  if (const TreeItem found = nodeItems_.Find(reinterpret_cast<std::uintptr_t>(node))) return found;
  // The node came into its folder after this tree built it: another panel of the process applied
  // the notice to the store first. The tree shows it where the store has it.
  return InsertNodeItem(parentItem, node);
}

}  // namespace stashwell
