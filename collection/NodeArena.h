#pragma once
// Storage for the store's node objects: chunks of equal-sized slots instead of one allocation per
// node, since a collection holds up to hundreds of thousands of them for the store's whole life.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "collection/StashwellNode.h"

namespace stashwell {

class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() { Clear(); }

  // A new node of class T (one of the node classes, which add no fields) that lives until Clear.
  template <class T, class... Args>
  T* Make(Args&&... args) {
    static_assert(sizeof(T) == sizeof(CStashwellNode) && alignof(T) == alignof(CStashwellNode));
    if (chunks_.empty() || used_ == kChunkSize) {
      chunks_.push_back(std::make_unique<Slot[]>(kChunkSize));
      used_ = 0;
    }
    T* node = new (&chunks_.back()[used_]) T(std::forward<Args>(args)...);
    ++used_;
    return node;
  }

  // Destroys every node, each once.
  void Clear() {
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
      std::size_t count = c + 1 == chunks_.size() ? used_ : kChunkSize;
      for (std::size_t i = 0; i < count; ++i)
        std::launder(reinterpret_cast<CStashwellNode*>(&chunks_[c][i]))->~CStashwellNode();
    }
    chunks_.clear();
    used_ = 0;
  }

 private:
  static constexpr std::size_t kChunkSize = 4096;
  struct alignas(CStashwellNode) Slot {
    std::byte bytes[sizeof(CStashwellNode)];
  };
  std::vector<std::unique_ptr<Slot[]>> chunks_;
  std::size_t used_ = 0;
};

}  // namespace stashwell
