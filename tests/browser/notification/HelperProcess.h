#pragma once
// Starts the notice helper and talks to it over its stdin/stdout, every answer within a timeout.

#include <sys/types.h>

#include <string>
#include <vector>

namespace stashwell::test {

class HelperProcess {
 public:
  // Starts the helper; its stderr goes to `stderrPath`.
  explicit HelperProcess(const std::string& stderrPath);
  ~HelperProcess();  // kills it if still running
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Sends one command (fields joined by tabs) and returns the answer line ("" on timeout).
  std::string Call(const std::vector<std::string>& fields, int timeoutMs = 10000);
  // Sends without waiting; Answer() collects the reply.
  void Send(const std::vector<std::string>& fields);
  std::string Answer(int timeoutMs = 10000);
  // "ok <value>" -> value; fails the test otherwise.
  std::string Ok(const std::vector<std::string>& fields, int timeoutMs = 10000);
  // Ends it with `command` ("quit": stop notification and release the store first; "exit": a
  // plain exit) and waits for its exit.
  void Quit(const std::string& command = "quit");
  void Kill(int signal);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

}  // namespace stashwell::test
