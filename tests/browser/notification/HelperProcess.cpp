/*
 * Runs the helper as a child process and trades lines with it over two pipes, one line per command
 * and one per answer. Answers carry nothing that ties them to a command, so each Send needs its
 * own Answer before the next Call. A positive pid_ means a child that has not been reaped yet.
 */
#include "tests/browser/notification/HelperProcess.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stashwell::test {

HelperProcess::HelperProcess(const std::string& stderrPath) {
  const char* argv[] = {NOTICE_HELPER_PATH, stderrPath.c_str(), nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  // G_SPAWN_DO_NOT_REAP_CHILD keeps the helper a direct child, which the waitpid calls below rely
  // on.
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &in_, &out_,
                                nullptr, &error)) {
    ADD_FAILURE() << "cannot start the helper: " << error->message;
    g_error_free(error);
    return;
  }
  pid_ = pid;
}

HelperProcess::~HelperProcess() {
  if (pid_ > 0) {
    // SIGKILL also ends a helper halted by SIGSTOP, so the wait cannot hang on one.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

void HelperProcess::Send(const std::vector<std::string>& fields) {
  std::string line;
  // {"count", "7"} goes out as "count\t7\n"; an empty field still gets its tab.
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
  line += "\n";
  if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    ADD_FAILURE() << "helper gone";
}

std::string HelperProcess::Answer(int timeoutMs) {
  // One deadline in milliseconds covers all reads, so an answer arriving in pieces does not extend
  // the wait.
  const int64_t deadline = g_get_monotonic_time() / 1000 + timeoutMs;
  for (;;) {
    const size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      // Bytes after the newline stay for the next call.
      buffered_.erase(0, end + 1);
      return line;
    }
    const int64_t left = deadline - g_get_monotonic_time() / 1000;
    pollfd p{out_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return "";
    char chunk[65536];
    const ssize_t n = read(out_, chunk, sizeof(chunk));
    if (n <= 0) return "";
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

std::string HelperProcess::Call(const std::vector<std::string>& fields, int timeoutMs) {
  Send(fields);
  return Answer(timeoutMs);
}

std::string HelperProcess::Ok(const std::vector<std::string>& fields, int timeoutMs) {
  const std::string answer = Call(fields, timeoutMs);
  EXPECT_EQ(answer.rfind("ok", 0), 0u) << fields[0] << " answered '" << answer << "'";
  // "ok 1 0" yields "1 0", a bare "ok" yields "".
  return answer.size() > 3 ? answer.substr(3) : "";
}

void HelperProcess::Quit(const std::string& command) {
  if (pid_ <= 0) return;
  EXPECT_EQ(Call({command}), "ok");
  waitpid(pid_, nullptr, 0);
  // Keeps the destructor from signalling a pid that may since have been reused.
  pid_ = -1;
}

void HelperProcess::Kill(int signal) {
  if (pid_ <= 0) return;
  kill(pid_, signal);
  // After other signals, such as SIGSTOP, pid_ stays valid so that SIGCONT can follow.
  if (signal == SIGKILL) {
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

}  // namespace stashwell::test
