#pragma once
// The store's index from KEY to node object: an open-addressing hash table that keeps no copy of
// the keys. Each entry is compared through its node's KEY attribute, which is why the nodes of a
// store change a KEY only through the store (CCollectionStore::ChangeKey re-keys the entry).

#include <cstdint>
#include <string_view>
#include <vector>

namespace stashwell {

class CStashwellNode;
class CXmlNodeWrapper;

class NodeIndex {
 public:
  // The node indexed under `key`, or null.
  CStashwellNode* Find(std::string_view key) const;
  // The node indexed under `hash` (HashOf its key) whose element is `element`, or null: the same
  // answer as Find followed by a check of the element, without comparing the key itself (a node
  // of that element is indexed under that element's KEY).
  CStashwellNode* FindOfElement(std::uint64_t hash, const CXmlNodeWrapper& element) const;
  // Enters `node` under `key` (which must be its KEY, or "" for a root without one); false and
  // no change when the key is already indexed.
  bool Insert(std::string_view key, CStashwellNode* node) { return Insert(key, HashOf(key), node); }
  bool Insert(std::string_view key, std::uint64_t hash, CStashwellNode* node);
  // Removes the entry of `key`; false when there is none.
  bool Erase(std::string_view key);
  std::size_t Size() const { return size_; }
  // Room for `count` entries without growing.
  void Reserve(std::size_t count);

  static std::uint64_t HashOf(std::string_view key);
  // Starts fetching the slot of `hash`, for inserting many entries at memory speed.
  void Prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

  // The key a node is indexed under: its KEY, or "" when it has none.
  static std::string_view KeyOf(const CStashwellNode* node);

 private:
  struct Slot {
    std::uint64_t hash = 0;
    CStashwellNode* node = nullptr;
  };
  std::size_t SlotOf(std::string_view key, std::uint64_t hash) const;  // its slot, or an empty one
  void Rehash(std::size_t capacity);

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace stashwell
