/*
 * Lowers the process's file size limit and restores the saved state once.
 */
#include "tests/support/FileSizeLimit.h"

namespace stashwell::test {

FileSizeLimit::FileSizeLimit(off_t bytes) {
  getrlimit(RLIMIT_FSIZE, &saved_);
  previous_ = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved_;
  // The hard limit stays, so Lift can raise this one without privilege.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &limit);
}

void FileSizeLimit::Lift() {
  if (lifted_) return;
  lifted_ = true;
  setrlimit(RLIMIT_FSIZE, &saved_);
  signal(SIGXFSZ, previous_);
}

}  // namespace stashwell::test
