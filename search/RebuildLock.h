#pragma once
// The lock file beside an index's shards: one process at a time rebuilds them. Another one that
// needs a rebuild meanwhile waits for it and then uses what was built (an advisory lock on the
// file, let go by the system when its holder ends, even by a crash).

#include <string>

namespace stashwell::search {

class RebuildLock {
 public:
  explicit RebuildLock(std::string path) : path_(std::move(path)) {}
  ~RebuildLock() { Release(); }
  RebuildLock(const RebuildLock&) = delete;
  RebuildLock& operator=(const RebuildLock&) = delete;

  // True when this object holds the lock now (it may already have); false while another holds
  // it or the file cannot be made.
  bool TryAcquire();
  void Release();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace stashwell::search
