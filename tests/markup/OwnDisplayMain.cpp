// Entry point of the tests that drive the real pointer: they run on an X display of their own, a
// virtual one started here, so that no other test's window overlaps theirs or takes its focus.
// Xvfb picks a free display number itself (-displayfd), so test processes started side by side
// never race for one.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/markup/RealPointer.h"

namespace {

// Starts Xvfb and points DISPLAY at it; its process id, or 0 when it could not be started.
GPid StartOwnDisplay() {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  // The pipe's write end becomes descriptor 3 of the server, and nothing else of ours goes along.
  const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                        "1024x768x24", "-nolisten",  "tcp", nullptr};
  const int source[] = {fds[1]};
  const int target[] = {3};
  GPid pid = 0;
  GError* error = nullptr;
  bool started = g_spawn_async_with_pipes_and_fds(
      nullptr, argv, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                               G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      // The server goes with this process, even when a crash or a timeout ends it.
      [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, -1, -1, -1, source, target, 1,
      &pid, nullptr, nullptr, nullptr, &error);
  close(fds[1]);
  if (!started) {
    g_error_free(error);
    close(fds[0]);
    return 0;
  }
  // The display number, written once the server takes connections (it never is when it fails).
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 0;
  }
  g_setenv("DISPLAY", (":" + number).c_str(), TRUE);
  g_unsetenv("WAYLAND_DISPLAY");
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_setenv(stashwell::test::kOwnDisplayMark, "1", TRUE);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  bool listing = testing::GTEST_FLAG(list_tests);
  GPid display = listing ? 0 : StartOwnDisplay();
  int result = RUN_ALL_TESTS();
  if (display != 0) {
    kill(display, SIGTERM);
    waitpid(display, nullptr, 0);
  }
  return result;
}
