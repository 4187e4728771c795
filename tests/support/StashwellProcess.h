#pragma once
// Another stashwell browser process for a test: the real executable, started with the test's
// environment (its private home, config and runtime folders), ended with the test.

#include <sys/types.h>

#include <string>
#include <vector>

namespace stashwell::test {

class StashwellProcess {
 public:
  // Starts `executable` with `arguments`; its output goes to `logPath`.
  StashwellProcess(const std::string& executable, const std::vector<std::string>& arguments,
                   const std::string& logPath);
  ~StashwellProcess();  // ends it (SIGTERM) and waits for it
  StashwellProcess(const StashwellProcess&) = delete;
  StashwellProcess& operator=(const StashwellProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const;

 private:
  pid_t pid_ = -1;
};

}  // namespace stashwell::test
