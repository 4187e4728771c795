#pragma once
// How the resources of one snapshot fared, and the limits they are kept within.

#include <cstddef>

namespace stashwell::capture {

struct ResourceCounts {
  unsigned inlined = 0;    // kept inside the snapshot
  unsigned missing = 0;    // could not be read (or not in time): left as their own address
  unsigned overLimit = 0;  // left as their own address because the snapshot reached its limit
};

struct ResourceLimits {
  size_t maxBytes = size_t{256} * 1024 * 1024;  // resource bytes one snapshot keeps inside
  unsigned budgetMs = 10000;                    // for reading and fetching them all
};

// No resources kept inside at all (a saved link needs only the page's title and address).
inline constexpr ResourceLimits kNoResources{0, 0};

}  // namespace stashwell::capture
