// A broadcast from one panel to seven others in four processes, timed until the last receiver has
// handled it, against a bare Unix datagram round trip between two processes in the same run.
// Peers are this program started again with "--peer"; everything lives in a private temp folder.

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/PanelNotification.h"

namespace stashwell {
namespace {

constexpr int kSamples = 2000;
constexpr int kWarmup = 200;
constexpr int kReceivers = 7;

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  return address;
}

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A peer's panel: tells the bench over a plain datagram that it has handled notice n.
class AckingPanel : public IPanelNoticeReceiver {
 public:
  AckingPanel(int fd, sockaddr_un to) : fd_(fd), to_(to) {}
  int32_t OnPanelMessage(uint32_t message, int32_t, int32_t, const PanelNotice& notice) override {
    if (message != WM_PANEL_LABEL_CHANGED) return 0;
    const uint64_t n = std::stoull(notice.nodeKey);
    sendto(fd_, &n, sizeof(n), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
    return 0;
  }

 private:
  int fd_;
  sockaddr_un to_;
};

int RunPeer(const std::string& ackPath) {
  std::string error;
  if (!StartPanelNotification(&error)) return fprintf(stderr, "peer: %s\n", error.c_str()), 1;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  AckingPanel a(fd, Address(ackPath)), b(fd, Address(ackPath));
  RegisterPanelWindow(CreatePanelWindow(&a));
  RegisterPanelWindow(CreatePanelWindow(&b));
  printf("ready\n");
  fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer l) { return g_main_loop_quit(static_cast<GMainLoop*>(l)), G_SOURCE_REMOVE; },
      loop);
  g_main_loop_run(loop);
  StopPanelNotification();
  return 0;
}

struct Figures {
  double median;
  double p99;
};

Figures Summarise(std::vector<int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  return {ns[ns.size() / 2] / 1000.0, ns[ns.size() * 99 / 100] / 1000.0};
}

// Local receiver: counts in-process.
class CountingPanel : public IPanelNoticeReceiver {
 public:
  int32_t OnPanelMessage(uint32_t message, int32_t, int32_t, const PanelNotice&) override {
    if (message == WM_PANEL_LABEL_CHANGED) ++handled;
    return 0;
  }
  int handled = 0;
};

// An allowed CPU other than `mine` (or `mine` when there is no other).
int OtherCpu(int mine) {
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof(allowed), &allowed);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed) && cpu != mine) return cpu;
  return mine;
}

// A bare datagram echo between this process and a child of its own.
class EchoPeer {
 public:
  // `cpu` -1: wherever the scheduler puts it.
  EchoPeer(const std::string& dir, const std::string& name, int cpu) {
    const int server = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    server_ = Address(dir + "/" + name + ".sock");
    bind(server, reinterpret_cast<sockaddr*>(&server_), sizeof(server_));
    child_ = fork();
    if (child_ == 0) {
      // On another CPU than the bench, as the processes of a broadcast are: a round trip that
      // never leaves one CPU would measure no wake-up at all.
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (cpu < 0 || c == cpu) CPU_SET(c, &set);
      sched_setaffinity(0, sizeof(set), &set);
      char buffer[64];
      sockaddr_un from{};
      for (;;) {
        socklen_t length = sizeof(from);
        const ssize_t n = recvfrom(server, buffer, sizeof(buffer), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) _exit(0);
        sendto(server, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
               length);
      }
    }
    close(server);
    client_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un me = Address(dir + "/" + name + "-client.sock");
    bind(client_, reinterpret_cast<sockaddr*>(&me), sizeof(me));
  }
  ~EchoPeer() {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    close(client_);
  }
  int64_t RoundTrip(uint64_t n) {
    const int64_t start = NowNs();
    sendto(client_, &n, sizeof(n), 0, reinterpret_cast<sockaddr*>(&server_), sizeof(server_));
    recv(client_, &n, sizeof(n), 0);
    return NowNs() - start;
  }

 private:
  sockaddr_un server_{};
  pid_t child_ = -1;
  int client_ = -1;
};

int RunBench() {
  gchar* tmp = g_dir_make_tmp("stashwell-bench-XXXXXX", nullptr);
  const std::string dir = tmp;
  g_free(tmp);
  setenv("STASHWELL_HOME", (dir + "/home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  std::filesystem::create_directories(dir + "/run");
  // A collection folder that exists: a change the journal cannot record is never announced.
  std::filesystem::create_directories(dir + "/home");
  const std::string ackPath = dir + "/ack.sock";
  const int ack = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un ackAddress = Address(ackPath);
  bind(ack, reinterpret_cast<sockaddr*>(&ackAddress), sizeof(ackAddress));

  std::string error;
  if (!StartPanelNotification(&error)) return fprintf(stderr, "bench: %s\n", error.c_str()), 1;
  CountingPanel senderPanel, localPanel;
  const PanelWindow sender = CreatePanelWindow(&senderPanel);
  RegisterPanelWindow(sender);
  RegisterPanelWindow(CreatePanelWindow(&localPanel));

  std::vector<GPid> peers;
  for (int i = 0; i < 3; ++i) {
    const char* argv[] = {"/proc/self/exe", "--peer", ackPath.c_str(), nullptr};
    GPid pid;
    int out = -1;
    g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                             nullptr, nullptr, &pid, nullptr, &out, nullptr, nullptr);
    // Reading "ready" needs the main loop to serve the peer's save request meanwhile.
    GIOChannel* channel = g_io_channel_unix_new(out);
    for (bool ready = false; !ready;) {
      g_main_context_iteration(nullptr, FALSE);
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 1) > 0) {
        gchar* line = nullptr;
        g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
        ready = line != nullptr;
        g_free(line);
      }
    }
    g_io_channel_unref(channel);
    peers.push_back(pid);
  }

  // Samples of both kinds taken in turn, so that both meet the same machine.
  // The bench stays on its CPU, so that the echo child is on another one for the whole run.
  const int mine = sched_getcpu();
  const int other = OtherCpu(mine);
  cpu_set_t here;
  CPU_ZERO(&here);
  CPU_SET(mine, &here);
  sched_setaffinity(0, sizeof(here), &here);
  EchoPeer echo(dir, "echo", other);
  // For comparison only: the same round trip when the echo shares the bench's CPU (a plain switch
  // between two processes, no wake-up of another CPU), and when the scheduler places it.
  EchoPeer sameCpu(dir, "same", mine), unpinned(dir, "free", -1);
  std::vector<int64_t> broadcasts, trips, sameTrips, freeTrips;
  for (int i = 0; i < kWarmup + kSamples; ++i) {
    const int64_t trip = echo.RoundTrip(static_cast<uint64_t>(i));
    const int64_t same = sameCpu.RoundTrip(static_cast<uint64_t>(i));
    const int64_t free = unpinned.RoundTrip(static_cast<uint64_t>(i));
    if (i >= kWarmup) trips.push_back(trip), sameTrips.push_back(same), freeTrips.push_back(free);
    const int64_t start = NowNs();
    const int localBefore = localPanel.handled;
    SetPanelNotice(sender, "", std::to_string(i), "name", "", "");
    BroadcastPanelNotice(NOTICE_LABEL_CHANGED, 1, 2);
    int remote = 0;
    while (remote < kReceivers - 1 || localPanel.handled == localBefore) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      uint64_t n;
      while (recv(ack, &n, sizeof(n), 0) == sizeof(n))
        if (n == static_cast<uint64_t>(i)) ++remote;
      if (remote < kReceivers - 1) {
        pollfd p{ack, POLLIN, 0};
        poll(&p, 1, 1);
      }
    }
    if (i >= kWarmup) broadcasts.push_back(NowNs() - start);
  }

  for (GPid pid : peers) kill(pid, SIGTERM);
  for (GPid pid : peers) waitpid(pid, nullptr, 0);
  StopPanelNotification();
  close(ack);
  std::filesystem::remove_all(dir);

  const Figures b = Summarise(broadcasts), r = Summarise(trips);
  printf("panel broadcast to 7 panels in 4 processes: median %.1f us, p99 %.1f us (%d samples)\n",
         b.median, b.p99, kSamples);
  printf("bare unix datagram round trip:             median %.1f us, p99 %.1f us\n", r.median,
         r.p99);
  const Figures same = Summarise(sameTrips), free = Summarise(freeTrips);
  printf("  (echo on the bench's own CPU:             median %.1f us, p99 %.1f us)\n", same.median,
         same.p99);
  printf("  (echo placed by the scheduler:            median %.1f us, p99 %.1f us)\n", free.median,
         free.p99);
  printf("p99 ratio %.2f\n", b.p99 / r.p99);
  printf("goal panel_broadcast_vs_socket_roundtrip %.2f 3.0\n", b.median / r.median);
  return 0;
}

}  // namespace
}  // namespace stashwell

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peer") return stashwell::RunPeer(argv[2]);
  return stashwell::RunBench();
}
