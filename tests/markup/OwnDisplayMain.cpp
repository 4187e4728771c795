// Entry point of the tests that drive the real pointer: they run on an X display of their own, a
// virtual one started here, so that no other test's window overlaps theirs or takes its focus.
// Xvfb picks a free display number itself (-displayfd), so test processes started side by side
// never race for one.

#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/markup/RealPointer.h"

namespace {

// Starts Xvfb and points DISPLAY at it; its process id, or 0 when it could not be started.
GPid StartOwnDisplay() {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                        "-nolisten", "tcp", nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  bool started = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                               static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH |
                                                        G_SPAWN_LEAVE_DESCRIPTORS_OPEN |
                                                        G_SPAWN_DO_NOT_REAP_CHILD |
                                                        G_SPAWN_STDOUT_TO_DEV_NULL |
                                                        G_SPAWN_STDERR_TO_DEV_NULL),
                               nullptr, nullptr, &pid, &error);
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
