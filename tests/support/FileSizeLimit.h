#pragma once
// A disk that fills up, for root too (for whom a read-only folder is no obstacle): a file size
// limit (RLIMIT_FSIZE) on this process, with SIGXFSZ ignored, so that a write past it fails with
// EFBIG. Binds the whole test process, its threads included, until lifted or destroyed.

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

namespace stashwell::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(off_t bytes);
  ~FileSizeLimit() { Lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  void Lift();

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
  bool lifted_ = false;
};

}  // namespace stashwell::test
