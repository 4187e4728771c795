// The real stashwell browser ended by a signal: a change another process recorded a moment before
// (and that only the journal holds, its maker killed) is written into stashwell.xml itself by the
// browser's shutdown, and the browser exits cleanly.

#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "browser/PanelNotification.h"
#include "platform/ipc/SharedPanelBlock.h"
#include "tests/browser/notification/HelperProcess.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

using test::HelperProcess;

bool WaitFor(const std::function<bool()>& done, int milliseconds = 20000) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class BrowserShutdownTest : public test::TempHomeTest,
                            public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    g_setenv("GTK_A11Y", "none", TRUE);
    const char* registerArgv[] = {STASHWELL_EXECUTABLE, "--register", "--module",
                                  STASHWELL_MODULE_PATH, nullptr};
    int status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(registerArgv), nullptr,
                             G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &status,
                             nullptr));
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "the add-on registers";
  }
  void TearDown() override {
    if (browser_ > 0) {
      kill(browser_, SIGKILL);
      waitpid(browser_, nullptr, 0);
    }
    shm_unlink(SharedPanelBlock::NameForCollection().c_str());
  }

  // Starts the browser on a blank page and waits until it has joined the other processes.
  void StartBrowser() {
    const char* argv[] = {STASHWELL_EXECUTABLE, "about:blank", nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                              G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &browser_, &error))
        << error->message;
    const std::string suffix = "." + std::to_string(browser_) + ".sock";
    ASSERT_TRUE(WaitFor([&] {
      bool found = false;
      if (GDir* dir = g_dir_open((temp_.runtime() + "/stashwell").c_str(), 0, nullptr)) {
        while (const gchar* name = g_dir_read_name(dir))
          found = found || g_str_has_suffix(name, suffix.c_str());
        g_dir_close(dir);
      }
      return found;
    })) << "the browser joins the panel notification";
    // The first window's toolbar reads the collection (its first-run mark): the file exists.
    ASSERT_TRUE(WaitFor([&] { return !test::ReadFile(temp_.home() + "stashwell.xml").empty(); }));
  }

  // Ends the browser with `signal`; how it ended, in words.
  std::string EndBrowser(int signal) {
    kill(browser_, signal);
    int status = -1;
    if (!WaitFor([&] { return waitpid(browser_, &status, WNOHANG) == browser_; }))
      return "still running";
    browser_ = -1;
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }

  GPid browser_ = -1;
};

TEST_P(BrowserShutdownTest, ASignalEndsTheBrowserThroughItsShutdownWhichWritesTheCollection) {
  const int signal = GetParam();
  SCOPED_TRACE(strsignal(signal));
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  HelperProcess helper(temp_.root() + "/helper.err");
  helper.Ok({"start"});
  helper.Ok({"load"});
  const std::string dump = helper.Ok({"dump"});
  const std::string root = dump.substr(2, dump.find(':', 2) - 2);
  ASSERT_EQ(helper.Ok({"notice", "0", std::to_string(NOTICE_ADDED), "3", "0", root, "kept1",
                       "Kept", "", "https://kept/"}),
            "1 0");
  // Its maker dies on the spot: the change is in the journal, and in the file only once the
  // browser's quiet-moment rewrite (a second later) or its shutdown writes it. Signalled at once,
  // the shutdown is what writes it; on a machine so loaded that the second has passed already,
  // the test still shows the clean exit and the file.
  helper.Kill(SIGKILL);
  if (test::ReadFile(temp_.home() + "stashwell.xml").find("kept1") != std::string::npos)
    std::fprintf(stderr, "note: the rewrite came before the signal\n");
  EXPECT_EQ(EndBrowser(signal), "exit status 0") << "the browser exits cleanly";
  const std::string file = test::ReadFile(temp_.home() + "stashwell.xml");
  EXPECT_NE(file.find("KEY=\"kept1\""), std::string::npos) << file;
}

INSTANTIATE_TEST_SUITE_P(Signals, BrowserShutdownTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& row) { return std::string(sigabbrev_np(row.param)); });

}  // namespace
}  // namespace stashwell
