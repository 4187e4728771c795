// keeper_bench: what keeping the collection on disk costs a change at 100,000 nodes. The time
// from a change until it is flushed to the disk (the journal, fsynced), and the longest stall of
// the main loop a change causes, the background rewrite of stashwell.xml included, against the
// same change with saving off. The change is the whole one a reader makes: the process's store,
// the panel's tree (the real tree control and its GTK model in a window) and the search index
// that follows the store; with saving on it is first recorded in the journal. Both kinds of
// change alternate in one process on the same store, tree and index. Prints the figures, then
// the goal lines. Needs a display: runs itself again under xvfb-run -a when there is none.

#include <glib.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/VirtualDisplay.h"
#include "browser/PanelNotification.h"
#include "browser/StoreNoticeApplier.h"
#include "collection/CollectionChange.h"
#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "panel/TreeCtrl.h"
#include "platform/keys/NodeKey.h"
#include "search/SearchService.h"

namespace stashwell {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kNodes = 100000;
// Rounds of each kind: the longest stall of a quiet second and a half is mostly the machine's
// own, so the medians need enough rounds to compare two of them.
constexpr int kRounds = 25;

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
// turns of the loop meanwhile, and in `at` when it began, in ms after the change.
double LongestStall(const std::function<void()>& change, int ms, double* at = nullptr) {
  struct State {
    Clock::time_point last = Clock::now();
    Clock::time_point changed = Clock::now();
    double longest = 0;
    double longestAt = 0;
    std::function<void()> change;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  } state;
  state.change = change;
  const guint ticker = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        const Clock::time_point now = Clock::now();
        if (Ms(now - s->last) > s->longest) {
          s->longest = Ms(now - s->last);
          s->longestAt = Ms(s->last - s->changed);
        }
        s->last = now;
        return G_SOURCE_CONTINUE;
      },
      &state);
  g_timeout_add(20, [](gpointer data) -> gboolean {
    auto* s = static_cast<State*>(data);
    s->changed = Clock::now();
    s->change();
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
  if (at != nullptr) *at = state.longestAt;
  return state.longest;
}

// Runs the main loop until nothing is pending.
void Settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// One side panel: a window holding the tree control on the process store.
struct Panel {
  Panel() {
    window.set_default_size(300, 700);
    window.set_child(tree);
    window.present();
    tree.InitTree();
  }
  ~Panel() { window.unset_child(); }
  CTreeCtrl tree;
  Gtk::Window window;
};

PanelNotice RenameNotice(const std::string& key, int n) {
  PanelNotice notice;
  notice.nodeKey = key;
  notice.name = "Renamed " + std::to_string(n);
  return notice;
}

// The rename as the reader's panel makes it: with saving on, recorded in the journal first; then
// applied to the store (the search index hears of it) and shown by the tree.
void Change(CTreeCtrl& tree, const std::string& key, int n, bool saving) {
  const PanelNotice notice = RenameNotice(key, n);
  const std::optional<CollectionChange> change =
      ChangeOfNotice(WM_PANEL_LABEL_CHANGED, 1, NODE_LINK, notice);
  if (!change) std::abort();
  if (saving) {
    const std::uint64_t sequence = RecordCollectionChange(*change);
    if (sequence == 0) std::abort();
    NoteStoreApplied(sequence);
  }
  ApplyToProcessStore(*change);
  tree.OnPanelMessage(WM_PANEL_LABEL_CHANGED, 1, NODE_LINK, notice);
}

int Run() {
  gchar* dir = g_dir_make_tmp("keeper-bench-XXXXXX", nullptr);
  const std::string base = dir;
  g_free(dir);
  const std::string directory = base + "/home/";
  // Private collection, settings, cache and runtime folders: the bench never touches a reader's.
  for (const char* name : {"home", "config", "cache", "runtime"}) {
    const std::string path = base + "/" + name;
    g_mkdir_with_parents(path.c_str(), 0700);
  }
  g_setenv("STASHWELL_HOME", directory.c_str(), TRUE);
  g_setenv("STASHWELL_CONFIG", (base + "/config/").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), TRUE);
  g_setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), TRUE);
  const std::string last = Generate(directory);
  GetCollectionStore();
  search::GetSearchService().Start(GetCollectionStore());
  search::GetSearchService().WaitUntilIdle();
  auto panel = std::make_unique<Panel>();
  CTreeCtrl& tree = panel->tree;
  // Let the tree fill and the first write of the unmarked file pass.
  LongestStall([] {}, 1500);
  Settle();

  std::vector<double> durable;
  for (int n = 0; n < 11; ++n) {
    const Clock::time_point start = Clock::now();
    Change(tree, last, n, true);
    FlushCollectionJournal();
    durable.push_back(Ms(Clock::now() - start));
    Settle();
  }
  // Alternating, so that whatever else the machine does falls on both alike.
  std::vector<double> kept, bare, keptCall, bareCall, keptAt(kRounds), bareAt(kRounds);
  auto timed = [&](std::vector<double>& calls, int n, bool saving) {
    return [&calls, &tree, &last, n, saving] {
      const Clock::time_point start = Clock::now();
      Change(tree, last, n, saving);
      calls.push_back(Ms(Clock::now() - start));
    };
  };
  for (int n = 0; n < kRounds; ++n) {
    kept.push_back(LongestStall(timed(keptCall, 100 + n, true), 1600, &keptAt[n]));
    bare.push_back(LongestStall(timed(bareCall, 200 + n, false), 1600, &bareAt[n]));
  }
  // How long the file itself takes to follow a change (the quiet moment included).
  const Clock::time_point start = Clock::now();
  Change(tree, last, 300, true);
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
  std::printf("longest main-loop stall, saving on: %.3f ms, saving off: %.3f ms (medians of %d)\n",
              Median(kept), Median(bare), kRounds);
  std::printf("the change itself on the main loop, saving on: %.3f ms, saving off: %.3f ms "
              "(medians of %d)\n", Median(keptCall), Median(bareCall), kRounds);
  std::printf("  each round, ms (at ms after the change), saving on: ");
  for (int n = 0; n < kRounds; ++n) std::printf(" %.3f (%.0f)", kept[n], keptAt[n]);
  std::printf("\n  saving off:");
  for (int n = 0; n < kRounds; ++n) std::printf(" %.3f (%.0f)", bare[n], bareAt[n]);
  std::printf("\n");
  std::printf("change to stashwell.xml itself (1 s quiet moment included): %.1f ms\n", fileFollows);
  std::printf("goal change_durable_latency_ms %.3f 1000\n", Median(durable));
  std::printf("goal change_main_loop_stall_vs_today %.3f 1.1\n", Median(kept) / Median(bare));
  panel.reset();
  Settle();
  search::GetSearchService().Stop();
  ReleaseCollectionStore();
  const std::string command = "rm -rf '" + base + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace stashwell

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    return stashwell::bench::RunUnderVirtualDisplay(argc, argv);
  }
  Gtk::init_gtkmm_internals();
  return stashwell::Run();
}
