// keeper_bench: what keeping the collection on disk costs a change at 100,000 nodes. The time
// from a change until it is flushed to the disk (the journal, fsynced), and the longest stall of
// the main loop a change causes, the background rewrite of stashwell.xml included, against the
// same change applied to a store that keeps nothing. Prints the figures, then the goal lines.

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "collection/CollectionChange.h"
#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "platform/keys/NodeKey.h"

namespace stashwell {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kNodes = 100000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A collection of kNodes nodes in `directory`: folders of 50 entries under the root.
std::string Generate(const std::string& directory) {
  CCollectionStore store(directory);
  store.Load();
  std::string root, folder, last;
  store.GetRootNode()->GetKey(root);
  for (int i = 1; i < kNodes; ++i) {
    const std::string key = NewNodeKey();
    if (i % 50 == 1) {
      store.AddNodeUnder(root, key, "Folder " + std::to_string(i), "\\Folder", NODE_FOLDER);
      folder = key;
    } else {
      store.AddNodeWithLinkUnder(folder, key, "Entry " + std::to_string(i), "",
                                 "https://www.example.org/" + std::to_string(i), NODE_LINK);
      last = key;
    }
  }
  store.Save();
  return last;
}

// Runs the main loop for `ms`, with `change` run once after 20 ms; the longest gap between two
// turns of the loop meanwhile.
double LongestStall(const std::function<void()>& change, int ms) {
  struct State {
    Clock::time_point last = Clock::now();
    double longest = 0;
    std::function<void()> change;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  } state;
  state.change = change;
  const guint ticker = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        const Clock::time_point now = Clock::now();
        s->longest = std::max(s->longest, Ms(now - s->last));
        s->last = now;
        return G_SOURCE_CONTINUE;
      },
      &state);
  g_timeout_add(20, [](gpointer data) -> gboolean {
    static_cast<State*>(data)->change();
    return G_SOURCE_REMOVE;
  }, &state);
  g_timeout_add(ms, [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<State*>(data)->loop);
    return G_SOURCE_REMOVE;
  }, &state);
  state.last = Clock::now();
  g_main_loop_run(state.loop);
  g_source_remove(ticker);
  g_main_loop_unref(state.loop);
  return state.longest;
}

CollectionChange Rename(const std::string& key, int n) {
  CollectionChange change;
  change.type = ChangeType::kRenamed;
  change.kind = NODE_LINK;
  change.nodeKey = key;
  change.name = "Renamed " + std::to_string(n);
  return change;
}

// The change as the panels make it: recorded in the journal, then applied.
void KeptChange(const CollectionChange& change) {
  const std::uint64_t sequence = RecordCollectionChange(change);
  if (sequence == 0) std::abort();
  NoteStoreApplied(sequence);
  ApplyToProcessStore(change);
}

int Run() {
  gchar* dir = g_dir_make_tmp("keeper-bench-XXXXXX", nullptr);
  const std::string directory = std::string(dir) + "/";
  g_free(dir);
  g_setenv("STASHWELL_HOME", directory.c_str(), TRUE);
  const std::string last = Generate(directory);
  GetCollectionStore();
  // Let the first write of the unmarked file pass.
  LongestStall([] {}, 1500);
  CCollectionStore plain(directory);
  plain.LoadReadOnly();

  std::vector<double> durable;
  for (int n = 0; n < 11; ++n) {
    const Clock::time_point start = Clock::now();
    KeptChange(Rename(last, n));
    FlushCollectionJournal();
    durable.push_back(Ms(Clock::now() - start));
  }
  std::vector<double> kept, bare;
  for (int n = 0; n < 5; ++n) {
    kept.push_back(LongestStall([&] { KeptChange(Rename(last, 100 + n)); }, 1600));
    bare.push_back(LongestStall([&] { ApplyCollectionChange(plain, Rename(last, 200 + n)); }, 1600));
  }
  // How long the file itself takes to follow a change (the quiet moment included).
  const Clock::time_point start = Clock::now();
  KeptChange(Rename(last, 300));
  const std::string wanted = "Renamed 300";
  double fileFollows = 0;
  while (fileFollows == 0 && Ms(Clock::now() - start) < 10000) {
    g_main_context_iteration(nullptr, FALSE);
    gchar* text = nullptr;
    gsize size = 0;
    if (g_file_get_contents((directory + "stashwell.xml").c_str(), &text, &size, nullptr) &&
        std::string_view(text, size).find(wanted) != std::string_view::npos)
      fileFollows = Ms(Clock::now() - start);
    g_free(text);
    g_usleep(2000);
  }
  std::printf("change to disk (journal fsynced), median: %.3f ms\n", Median(durable));
  std::printf("longest main-loop stall, kept: %.3f ms, keeping nothing: %.3f ms (medians of 5)\n",
              Median(kept), Median(bare));
  std::printf("change to stashwell.xml itself (1 s quiet moment included): %.1f ms\n", fileFollows);
  std::printf("goal change_durable_latency_ms %.3f 1000\n", Median(durable));
  std::printf("goal change_main_loop_stall_vs_today %.3f 1.1\n", Median(kept) / Median(bare));
  ReleaseCollectionStore();
  const std::string command = "rm -rf '" + directory + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace stashwell

int main() { return stashwell::Run(); }
