/*
 * Forks and executes a program with its output sent to a log file, and ties its life to the object
 * that started it.
 */
#include "tests/support/StashwellProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace stashwell::test {

StashwellProcess::StashwellProcess(const std::string& executable,
                                   const std::vector<std::string>& arguments,
                                   const std::string& logPath) {
  // Built before the fork, as the child of a threaded process may call only async-signal-safe
  // functions until it executes.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = fork();
  if (pid_ == 0) {
    // It goes with the test process, even when a crash or a timeout ends that.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The copies made by dup2 survive execv, while O_CLOEXEC closes the original descriptor.
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    execv(executable.c_str(), argv.data());
    // Reached when execv fails; _exit skips the exit handlers inherited from the test.
    _exit(127);
  }
  if (log >= 0) close(log);
}

StashwellProcess::~StashwellProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

bool StashwellProcess::running() const {
  return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

}  // namespace stashwell::test
