// A killed process's shared block and panel socket are gone after the next start; a live
// process's stay, however old they look. Real processes, real objects in /dev/shm.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/ipc/MessagePort.h"
#include "platform/ipc/SharedPanelBlock.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

std::string FreshBlockName() {
  gchar* uuid = g_uuid_string_random();
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, uuid, -1);
  std::string name = "/stashwell-" + std::to_string(geteuid()) + "-" + std::string(digest, 24);
  g_free(digest);
  g_free(uuid);
  return name;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// As if the next start came a minute later.
void Age(const std::string& path) {
  const timespec times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A process that enters the block `name` and opens its panel socket, as a browser does, then
// waits; its pid once it is ready.
pid_t StartPeer(const std::string& name, const std::string& runtime) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    std::string error;
    auto block = SharedPanelBlock::Open(name, runtime + name.substr(1) + ".lock", &error);
    auto port = block ? MessagePort::Open(runtime, name.substr(1),
                                          [](const PanelWireMessage&) { return 0; }, &error)
                      : nullptr;
    (void)!write(ready[1], port ? "!" : "?", 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  const bool ok = read(ready[0], &byte, 1) == 1 && byte == '!';
  close(ready[0]);
  close(ready[1]);
  return ok ? pid : -1;
}

TEST(DeadProcessLeftovers, AKilledProcesssBlockAndSocketGoAtTheNextStartALiveOnesStay) {
  test::TempHome home;
  const std::string runtime = home.runtime() + "/stashwell/";
  ASSERT_EQ(g_mkdir_with_parents(runtime.c_str(), 0700), 0);
  const std::string dead = FreshBlockName(), live = FreshBlockName();
  const pid_t killed = StartPeer(dead, runtime);
  const pid_t running = StartPeer(live, runtime);
  ASSERT_GT(killed, 0);
  ASSERT_GT(running, 0);
  const std::string deadSocket = runtime + dead.substr(1) + "." + std::to_string(killed) + ".sock";
  const std::string liveSocket = runtime + live.substr(1) + "." + std::to_string(running) + ".sock";
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  for (const std::string& path : {"/dev/shm" + dead, "/dev/shm" + live, deadSocket, liveSocket}) {
    ASSERT_TRUE(Exists(path)) << path;
    Age(path);
  }
  // Someone else's look-alike in the folder is no socket of ours: left alone.
  test::WriteFile(runtime + dead.substr(1) + ".1.sock", "not a socket");

  // The next start.
  std::string error;
  auto block = SharedPanelBlock::OpenForCollection(&error);
  ASSERT_NE(block, nullptr) << error;
  EXPECT_FALSE(Exists("/dev/shm" + dead)) << "the killed process's block stayed";
  EXPECT_FALSE(Exists(deadSocket)) << "the killed process's socket stayed";
  EXPECT_TRUE(Exists("/dev/shm" + live)) << "a live process's block was taken";
  EXPECT_TRUE(Exists(liveSocket)) << "a live process's socket was taken";
  EXPECT_TRUE(Exists(runtime + dead.substr(1) + ".1.sock"));

  block->Leave();
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  shm_unlink(dead.c_str());
  shm_unlink(live.c_str());
}

TEST(DeadProcessLeftovers, AYoungBlockWithNoProcessYetIsLeftAlone) {
  // Between creating a block and entering itself a process is in no table: only the age tells.
  test::TempHome home;
  const std::string runtime = home.runtime() + "/stashwell/";
  ASSERT_EQ(g_mkdir_with_parents(runtime.c_str(), 0700), 0);
  const std::string name = FreshBlockName();
  const pid_t peer = StartPeer(name, runtime);
  ASSERT_GT(peer, 0);
  kill(peer, SIGKILL);
  waitpid(peer, nullptr, 0);
  EXPECT_EQ(SharedPanelBlock::RemoveAbandonedBlocks(runtime), 0);
  EXPECT_TRUE(Exists("/dev/shm" + name));
  Age("/dev/shm" + name);
  // Aged, it goes: by this call, or by another process's start-up clean-up that came first.
  SharedPanelBlock::RemoveAbandonedBlocks(runtime);
  EXPECT_FALSE(Exists("/dev/shm" + name));
  shm_unlink(name.c_str());
}

}  // namespace
}  // namespace stashwell
