#pragma once
// A hash table from 64-bit keys to non-zero 64-bit values, kept in one array (open addressing,
// linear probing, backward-shift deletion). The tree binding's indexes take a folder's thousands of
// entries in one go when it is opened: no allocation per entry, and one probe for most of them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stashwell {

class FlatIndex {
 public:
  // The value under `key`, or 0.
  std::uint64_t Find(std::uint64_t key) const {
    if (size_ == 0) return 0;
    const Slot& slot = slots_[SlotOf(key)];
    return slot.value;
  }
  // Enters or replaces the value of `key`; `value` must not be 0.
  void Set(std::uint64_t key, std::uint64_t value) {
    if ((size_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    Slot& slot = slots_[SlotOf(key)];
    if (slot.value == 0) ++size_;
    slot = {key, value};
  }
  // Removes the entry of `key`; false when there is none.
  bool Erase(std::uint64_t key) {
    if (size_ == 0) return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = SlotOf(key);
    if (slots_[hole].value == 0) return false;
    for (std::size_t next = (hole + 1) & mask; slots_[next].value != 0; next = (next + 1) & mask) {
      const std::size_t home = Home(slots_[next].key);
      const bool movable =
          hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
      if (movable) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole] = Slot();
    --size_;
    return true;
  }
  // Room for `count` entries in all without growing.
  void Reserve(std::size_t count) {
    std::size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (count * 2 > capacity) capacity *= 2;
    if (capacity != slots_.size()) Rehash(capacity);
  }
  void Clear() {
    slots_.clear();
    size_ = 0;
  }
  std::size_t Size() const { return size_; }
  // Calls f(key, value) for every entry, in no particular order.
  template <class F>
  void ForEach(F f) const {
    for (const Slot& slot : slots_)
      if (slot.value != 0) f(slot.key, slot.value);
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint64_t value = 0;  // 0: empty
  };
  // Handles and addresses differ mostly in their low bits: mixed so that neighbours spread out.
  std::size_t Home(std::uint64_t key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return static_cast<std::size_t>(key) & (slots_.size() - 1);
  }
  std::size_t SlotOf(std::uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Home(key);; i = (i + 1) & mask)
      if (slots_[i].value == 0 || slots_[i].key == key) return i;
  }
  void Rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.value != 0) slots_[SlotOf(slot.key)] = slot;
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace stashwell
