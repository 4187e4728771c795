/*
 * Linear probing over a power-of-two slot array kept at most half full, so each probe run ends at
 * an empty slot. Insert grows the array before it probes. Find, Insert and Erase share SlotOf,
 * which needs a non-empty array, hence their checks first. Stored hashes filter candidates before
 * a KEY is read.
 */
#include "collection/NodeIndex.h"

#include <functional>

#include "collection/StashwellNode.h"

namespace stashwell {
std::uint64_t NodeIndex::HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

std::string_view NodeIndex::KeyOf(const CStashwellNode* node) {
  return node->Element().AttributeView("KEY").value_or(std::string_view());
}

std::size_t NodeIndex::SlotOf(std::string_view key, std::uint64_t hash) const {
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.node == nullptr || (slot.hash == hash && KeyOf(slot.node) == key)) return i;
  }
}

CStashwellNode* NodeIndex::Find(std::string_view key) const {
  if (size_ == 0) return nullptr;
  return slots_[SlotOf(key, HashOf(key))].node;
}

CStashwellNode* NodeIndex::FindOfElement(std::uint64_t hash,
                                         const CXmlNodeWrapper& element) const {
  if (size_ == 0) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.node == nullptr) return nullptr;
    if (slot.hash == hash && slot.node->Element() == element) return slot.node;
  }
}

bool NodeIndex::Insert(std::string_view key, std::uint64_t hash, CStashwellNode* node) {
  if (node == nullptr) return false;
  // Runs before SlotOf, because Rehash moves the slots. With 64 slots the 33rd entry gives 66 > 64
  // and doubles them.
  if ((size_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 64 : slots_.size() * 2);
  Slot& slot = slots_[SlotOf(key, hash)];
  if (slot.node != nullptr) return false;
  slot = {hash, node};
  ++size_;
  return true;
}

// The node must still carry this KEY, since SlotOf compares through it.
bool NodeIndex::Erase(std::string_view key) {
  if (size_ == 0) return false;
  std::size_t mask = slots_.size() - 1;
  std::size_t hole = SlotOf(key, HashOf(key));
  if (slots_[hole].node == nullptr) return false;
  // Backward-shift deletion: pull later entries of the probe run into the hole.
  for (std::size_t next = (hole + 1) & mask; slots_[next].node != nullptr;
       next = (next + 1) & mask) {
    std::size_t home = slots_[next].hash & mask;
    // An entry stays when its home lies cyclically after the hole, up to next; moved, it would sit
    // before its probe start. With hole 62 and next 1 of 64, home 62 moves, homes 63 and 0 stay.
    bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
    if (movable) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = Slot();
  --size_;
  return true;
}

void NodeIndex::Reserve(std::size_t count) {
  std::size_t capacity = 64;
  while (capacity < count * 2) capacity *= 2;
  if (capacity > slots_.size()) Rehash(capacity);
}

void NodeIndex::Rehash(std::size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot());
  std::size_t mask = capacity - 1;
  // Entries are already distinct, so the stored hash places them without reading a KEY.
  for (const Slot& slot : old) {
    if (slot.node == nullptr) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].node != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace stashwell
