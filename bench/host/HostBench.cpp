// Launch to first paint and memory of one window of the real stashwell executable, host alone and
// with the Stashwell add-on registered. Runs of the two kinds alternate, each a fresh browser
// process with its own home, config and runtime folders. Prints the medians and two goal lines,
// the ratios of the medians (with add-on / alone).

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/VirtualDisplay.h"
#include "tests/host/TestBandModule.h"

namespace {

// An odd number makes each median the value of a real run, not the mean of two.
constexpr int kRunsPerKind = 7;
// In microseconds, the unit of the clock it is compared with.
constexpr gint64 kPaintTimeoutUs = 30 * G_USEC_PER_SEC;
// After the first paint the page and the add-on settle before memory is read.
constexpr gint64 kSettleUs = 1500 * 1000;

// Resident memory counts a shared page in full for each process, while the proportional figure
// splits it among its users. Only the latter can be summed over processes without counting shared
// libraries several times.
struct Memory {
  long rssKib = 0;
  long pssKib = 0;
};

struct Run {
  double paintMs = 0;
  Memory browser;  // the browser process alone
  Memory total;    // with its web and network processes
  size_t processes = 0;
};

// Matches the two labels at the start of a line, colon included, so longer names such as
// "Pss_Anon:" are passed over. The number parser skips the padding and stops at the unit. A
// process that has already gone gives zeros.
Memory ReadMemory(pid_t pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Rss:", 0) == 0) m.rssKib = std::atol(line.c_str() + 4);
    if (line.rfind("Pss:", 0) == 0) m.pssKib = std::atol(line.c_str() + 4);
  }
  return m;
}

// `root` and every process below it.
std::vector<pid_t> Descendants(pid_t root) {
  // One pass over /proc records each process under its parent; the tree is then followed down from
  // the root. Processes that start or end during the pass may be missed.
  std::map<pid_t, std::vector<pid_t>> children;
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (proc == nullptr) return {root};
  while (const gchar* name = g_dir_read_name(proc)) {
    if (!g_ascii_isdigit(name[0])) continue;
    std::ifstream in(std::string("/proc/") + name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain spaces or a closing one, so
    // the last one marks its end. From "42 (a) b) S 7" the rest is "S 7": the state, then parent
    // 7.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(static_cast<pid_t>(std::atoi(name)));
  }
  g_dir_close(proc);
  std::vector<pid_t> found, todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    found.push_back(p);
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return found;
}

// A file that cannot be read gives an empty string, which lets the caller poll for a log that does
// not exist yet.
std::string ReadText(const std::string& path) {
  gchar* text = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return {};
  std::string out(text);
  g_free(text);
  return out;
}

// The probe's "Helper.Painted <real time in us>", or 0.
gint64 PaintedAt(const std::string& log) {
  std::istringstream lines(ReadText(log));
  std::string line;
  while (std::getline(lines, line)) {
    // 15 is the length of the label with its space. Text after it that is not a number gives 0,
    // which the caller takes as not yet painted.
    if (line.rfind("Helper.Painted ", 0) == 0) return std::atoll(line.c_str() + 15);
  }
  return 0;
}

// Runs a program and waits for it; true only if it started and exited with 0. The argument array
// points into the strings of args, which therefore have to outlive the call. A failed start is
// printed, a non-zero exit is only returned.
bool RunToEnd(const std::vector<std::string>& args, char** env) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                    nullptr, nullptr, &status, &error)) {
    std::fprintf(stderr, "host_bench: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr);
}

// Asks the process to end and polls up to 200 times at 50 ms, about 10 seconds, before killing it.
// The process must be an unreaped child of this one, and both ways out reap it.
void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    g_usleep(50 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// One complete run: make the folders, register the modules, launch, wait for the paint, read
// memory, stop, clean up. Once the folder exists, failures only clear ok, so the later steps are
// skipped but the clean-up still happens.
bool MeasureOnce(bool withAddon, Run* run) {
  gchar* made = g_dir_make_tmp("stashwell-host-bench-XXXXXX", nullptr);
  if (made == nullptr) return false;
  const std::string root = made;
  g_free(made);
  // A private copy of the environment. Setting a variable may move the array, so each call's
  // result has to replace env.
  char** env = g_get_environ();
  for (auto [name, sub] : {std::pair{"STASHWELL_HOME", "/home"},
                           {"STASHWELL_CONFIG", "/config"},
                           {"XDG_RUNTIME_DIR", "/run"}}) {
    g_mkdir_with_parents((root + sub).c_str(), 0700);
    env = g_environ_setenv(env, name, (root + sub).c_str(), TRUE);
  }
  // No session bus: an autolaunched one outlives the run and breaks the sandbox of later runs.
  env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE);
  env = g_environ_setenv(env, "GTK_A11Y", "none", FALSE);
  const std::string log = root + "/probe.log";
  env = g_environ_setenv(env, stashwell::host::testmodule::kLogVariable, log.c_str(), TRUE);

  // The probe is registered for both kinds of run, as it is what reports the paint. Its cost is
  // thus on both sides of the ratio, and the add-on is the only difference.
  bool ok =
      RunToEnd({STASHWELL_EXECUTABLE, "--register", "--module", STASHWELL_PROBE_MODULE}, env) &&
      (!withAddon || RunToEnd({STASHWELL_EXECUTABLE, "--register"}, env));
  const std::string page = root + "/page.html";
  std::string html =
      "<!doctype html><title>Measure</title><body style='background:#3366cc'><h1>Stashwell</h1>";
  for (int i = 0; i < 50; ++i) html += "<p>Some text.</p>";
  ok = ok && g_file_set_contents(page.c_str(), html.c_str(), -1, nullptr);
  // Set after the registrations, so only the browser launch sees it.
  env = g_environ_setenv(env, stashwell::host::testmodule::kPaintVariable, "1", TRUE);

  pid_t pid = 0;
  if (ok) {
    const char* argv[] = {STASHWELL_EXECUTABLE, page.c_str(), nullptr};
    GError* error = nullptr;
    // Wall-clock time, because the probe reports its paint from another process in the same clock.
    // Read just before the spawn, so starting the process counts too.
    gint64 start = g_get_real_time();
    // Without this flag GLib would reap the child itself, and Stop could not wait for it.
    ok = g_spawn_async(nullptr, const_cast<char**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                       nullptr, &pid, &error);
    if (!ok) {
      std::fprintf(stderr, "host_bench: %s\n", error->message);
      g_error_free(error);
    }
    gint64 painted = 0;
    while (ok && painted == 0 && g_get_real_time() - start < kPaintTimeoutUs) {
      // The interval does not blur the result, since the paint time is taken from the log and not
      // from the moment it is noticed.
      g_usleep(5000);
      painted = PaintedAt(log);
    }
    if (ok && painted == 0) {
      std::fprintf(stderr, "host_bench: no paint reported; the probe logged:\n%s\n",
                   ReadText(log).c_str());
      ok = false;
    }
    if (ok) {
      // Microseconds to milliseconds: a paint 450,000 after the start gives 450.0.
      run->paintMs = (painted - start) / 1000.0;
      g_usleep(kSettleUs);
      // Listed only after the pause, so that helper processes started after the first paint are
      // included. The list contains the browser itself, so the total does too.
      std::vector<pid_t> all = Descendants(pid);
      run->browser = ReadMemory(pid);
      for (pid_t p : all) {
        Memory m = ReadMemory(p);
        run->total.rssKib += m.rssKib;
        run->total.pssKib += m.pssKib;
      }
      run->processes = all.size();
    }
    // Also reached when no paint came, so a hung browser is not left running. After a failed spawn
    // pid is still 0, and signalling 0 would hit this bench's own process group.
    if (pid > 0) Stop(pid);
  }
  g_strfreev(env);
  // The folder holds only what this run made; remove it with the system tool, argument vector.
  const char* rm[] = {"rm", "-rf", "--", root.c_str(), nullptr};
  g_spawn_sync(nullptr, const_cast<char**>(rm), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
               nullptr, nullptr, nullptr, nullptr);
  return ok;
}

// Median of one figure, picked from each run by value. An even count takes the mean of the middle
// two: 1, 2, 3, 10 gives 2.5. Needs at least one run.
template <typename F>
double Median(const std::vector<Run>& runs, F value) {
  std::vector<double> v;
  for (const Run& r : runs) v.push_back(value(r));
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Print(const char* label, const std::vector<Run>& runs) {
  // Compares by paint time alone; the two iterators are dereferenced below, so runs must not be
  // empty.
  auto [low, high] = std::minmax_element(
      runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.paintMs < b.paintMs; });
  std::printf("%-17s launch to first paint  median %7.1f ms (min %.1f, max %.1f, %zu runs)\n",
              label, Median(runs, [](const Run& r) { return r.paintMs; }), low->paintMs,
              high->paintMs, runs.size());
  // The process count is that of the last run, not a median.
  std::printf(
      "%-17s window memory, PSS     median %7.1f MiB (browser process %.1f MiB, %zu processes)\n",
      label, Median(runs, [](const Run& r) { return r.total.pssKib / 1024.0; }),
      Median(runs, [](const Run& r) { return r.browser.pssKib / 1024.0; }), runs.back().processes);
  std::printf("%-17s window memory, RSS     median %7.1f MiB (browser process %.1f MiB)\n", label,
              Median(runs, [](const Run& r) { return r.total.rssKib / 1024.0; }),
              Median(runs, [](const Run& r) { return r.browser.rssKib / 1024.0; }));
}

}  // namespace

int main(int argc, char** argv) {
  // With neither an X nor a Wayland display, the helper gets the same arguments and its result
  // becomes the exit code.
  if (g_getenv("DISPLAY") == nullptr && g_getenv("WAYLAND_DISPLAY") == nullptr) {
    return stashwell::bench::RunUnderVirtualDisplay(argc, argv);
  }
  std::vector<Run> alone, withAddon;
  // One run of each kind first, unmeasured: it warms the file cache for both alike.
  Run warm;
  if (!MeasureOnce(false, &warm) || !MeasureOnce(true, &warm)) return 1;
  for (int i = 0; i < kRunsPerKind; ++i) {
    // Alternating the kinds spreads a slow spell of the machine over both instead of loading it
    // onto one.
    for (bool addon : {false, true}) {
      Run run;
      if (!MeasureOnce(addon, &run)) return 1;
      (addon ? withAddon : alone).push_back(run);
    }
  }
  Print("host alone", alone);
  Print("host with add-on", withAddon);
  auto paint = [](const Run& r) { return r.paintMs; };
  // The goal uses the proportional memory of all processes together; the resident figure is only
  // printed.
  auto memory = [](const Run& r) { return double(r.total.pssKib); };
  std::printf("goal addon_first_paint_vs_host_alone %.3f 1.2\n",
              Median(withAddon, paint) / Median(alone, paint));
  std::printf("goal addon_window_memory_vs_host_alone %.3f 1.2\n",
              Median(withAddon, memory) / Median(alone, memory));
  return 0;
}
