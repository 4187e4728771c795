// collection_bench: the collection store against bare pugixml on generated collections of 1,000,
// 10,000 and 100,000 nodes. Prints the figures per size, then the goal lines at 100,000 nodes.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "collection/CollectionStore.h"
#include "platform/keys/NodeKey.h"

namespace stashwell {
namespace {

using Clock = std::chrono::steady_clock;

// The accented and Japanese words put multi-byte UTF-8 into the names and, through the slugs, into
// the addresses.
const char* const kWords[] = {
    "Recipes", "Travel",    "Kyoto",    "Garden",      "Linux",    "Kernel",  "Budget",
    "Taxes",   "Music",     "Jazz",     "Photography", "Bicycle",  "Repair",  "Vegan",
    "Bread",   "Sourdough", "Climbing", "Café",        "Über",     "Review",  "Guide",
    "Notes",   "Reading",   "List",     "Weekend",     "Projects", "Archive", "News",
    "Science", "Astronomy", "Weather",  "Maps",        "Hiking",   "Trails",  "Español",
    "Deutsch", "日本語",    "Research"};
const char* const kHosts[] = {"www.example-news.com", "blog.example.org", "docs.example.net",
                              "shop.example.co.uk",   "wiki.example.de",  "forum.example.io"};

// Source of names and addresses. The fixed seed makes each new Generator start the same sequence,
// so a collection of a given size has the same shape from run to run; only the node keys come from
// elsewhere.
struct Generator {
  std::mt19937 random{42};
  std::string Words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += ' ';
      text += kWords[random() % std::size(kWords)];
    }
    return text;
  }
  std::string Address() {
    // Three to six words, joined by hyphens instead of spaces to form one path segment.
    std::string slug = Words(3 + random() % 4);
    std::replace(slug.begin(), slug.end(), ' ', '-');
    // The ampersand before "ref" has to be escaped in XML, so each address exercises escaping on
    // save and unescaping on load.
    return "https://" + std::string(kHosts[random() % std::size(kHosts)]) + "/2026/" +
           std::to_string(1 + random() % 12) + "/" + slug +
           "?id=" + std::to_string(random() % 100000) + "&ref=home";
  }
};

// A collection of `count` nodes: nested folders (about one node in eight), pages and links.
void Generate(const std::string& directory, int count) {
  CCollectionStore store(directory);
  store.Load();
  Generator g;
  // The root is in the list from the start, so there is a parent to pick for the first node. It
  // also counts as a node, which is why the loop starts at 1: a count of 1000 means 999 additions.
  std::vector<CStashwellNode*> folders{store.GetRootNode()};
  for (int i = 1; i < count; ++i) {
    // Any folder made so far can be the parent, so nesting deepens as the list grows and early
    // folders tend to gather more children.
    CStashwellNode* parent = folders[g.random() % folders.size()];
    std::string key = NewNodeKey(), name = g.Words(2 + g.random() % 4), found;
    // Of the eight values, 0 makes a folder, 1 to 5 a page and 6 or 7 a link, whose fourth
    // argument stays empty.
    int pick = g.random() % 8;
    if (pick == 0) {
      store.AddNode(parent, key, name, "\\" + name, NODE_FOLDER);
    } else {
      store.AddNodeWithLink(parent, key, name, pick < 6 ? name : "", g.Address(),
                            pick < 6 ? NODE_HTML : NODE_LINK);
    }
    CStashwellNode* node = nullptr;
    // Adding works by key, so the new folder is looked up to get the node pointer that later
    // additions need as their parent.
    if (pick == 0 && store.FindNode(key, node)) folders.push_back(node);
  }
  store.Save();
}

// The allocator counts blocks it maps separately, usually the large ones, apart from those in its
// arenas. Both are added, or a big parse buffer would be missing from the figure.
std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Best of `runs` timings of `work`, in milliseconds; `setup` runs untimed before each.
double BestMs(int runs, const std::function<void()>& setup, const std::function<void()>& work) {
  // Larger than any real timing, so the first run replaces it.
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    setup();
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// Counts the node and everything below it, so a folder with three links gives 4. It reads each
// name into the one shared scratch string, and recursion goes as deep as the folders nest.
int Walk(CStashwellNode* node, std::string& scratch) {
  int count = 1;
  node->GetName(scratch);
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  for (CStashwellNode* child : children) count += Walk(child, scratch);
  return count;
}

struct Figures {
  double pugiParse, storeLoad, walk, adds, removeSubtree, pugiSave, storeSave;
  std::size_t pugiMemory, storeMemory;
  int walked, removed;
};

// Takes the figures for one generated collection. The steps that only read it come first; the
// additions and the removal come last because they alter the loaded store.
Figures Measure(const std::string& directory, int runs) {
  Figures f{};
  const std::string path = directory + "stashwell.xml";
  const std::string barePath = directory + "bare.xml";
  std::unique_ptr<pugi::xml_document> bare;
  std::unique_ptr<CCollectionStore> store;

  // Side by side: each round times the bare parse and the store's load (then both saves), so
  // that a busy machine slows both alike; the best round of each counts.
  f.pugiParse = f.storeLoad = f.pugiSave = f.storeSave = 1e300;
  for (int round = 0; round < runs; ++round) {
    auto best = [](double& figure, double ms) { figure = std::min(figure, ms); };
    // The document is created in the untimed setup, so only the parse counts. BestMs gets a single
    // run here because the surrounding loop does the repeating.
    best(f.pugiParse, BestMs(
                          1, [&] { bare = std::make_unique<pugi::xml_document>(); },
                          [&] { benchmark::DoNotOptimize(bare->load_file(path.c_str())); }));
    best(f.storeLoad, BestMs(
                          1, [&] { store = std::make_unique<CCollectionStore>(directory); },
                          [&] { store->Load(); }));
    // The saves write what this round has just loaded. The bare one goes to its own file, so
    // pugixml never overwrites the collection that the next round parses.
    best(f.pugiSave, BestMs(
                         1, [] {}, [&] { bare->save_file(barePath.c_str()); }));
    best(f.storeSave, BestMs(
                          1, [] {}, [&] { store->Save(); }));
    // Both are freed outside the timings, so each round starts with neither in memory.
    bare.reset();
    store.reset();
  }
  store = std::make_unique<CCollectionStore>(directory);
  store->Load();

  std::string scratch;
  f.walk = BestMs(
      runs, [] {}, [&] { f.walked = Walk(store->GetRootNode(), scratch); });

  // The store is still loaded here, but it is in both readings and cancels out of the difference.
  std::size_t before = HeapInUse();
  bare = std::make_unique<pugi::xml_document>();
  bare->load_file(path.c_str());
  f.pugiMemory = HeapInUse() - before;
  bare.reset();
  store.reset();
  // A new baseline is needed once both are gone. With the old one, the memory just freed would be
  // subtracted from the store's figure.
  before = HeapInUse();
  store = std::make_unique<CCollectionStore>(directory);
  store->Load();
  f.storeMemory = HeapInUse() - before;

  // Adds and a large removal change the store: measured once each, on the loaded store.
  Generator g;
  // Only folders directly below the root are collected. The additions and the search for the
  // largest both need at least one.
  std::vector<CStashwellNode*> folders;
  std::vector<CStashwellNode*> top;
  store->GetRootNode()->GetChildren(top);
  for (CStashwellNode* node : top)
    if (node->IsFolder()) folders.push_back(node);
  // Keys, names and addresses are made before the clock starts, so the figure holds only the
  // store's work.
  std::vector<std::string> keys(1000), names(1000), links(1000);
  for (int i = 0; i < 1000; ++i)
    keys[i] = NewNodeKey(), names[i] = g.Words(3), links[i] = g.Address();
  auto start = Clock::now();
  // The links go round the folders in turn: with 12 folders, link 13 lands in folder 1.
  for (int i = 0; i < 1000; ++i)
    store->AddNodeWithLink(folders[i % folders.size()], keys[i], names[i], names[i], links[i],
                           NODE_HTML);
  f.adds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  CStashwellNode* largest = folders.front();
  int largestCount = 0;
  for (CStashwellNode* folder : folders) {
    // The count includes the folder itself and the links just added to it. On a tie the earlier
    // folder stays.
    int count = Walk(folder, scratch);
    if (count > largestCount) largest = folder, largestCount = count;
  }
  f.removed = largestCount;
  // Restarted so that the search for the largest folder is not part of the removal time.
  start = Clock::now();
  store->RemoveSubtree(largest);
  f.removeSubtree = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The changes are not kept: each size has its own file.
  store->ForgetChanges();
  return f;
}

}  // namespace
}  // namespace stashwell

int main() {
  using namespace stashwell;
  gchar* temp = g_dir_make_tmp("stashwell-bench-XXXXXX", nullptr);
  if (temp == nullptr) return 1;
  Figures at100k{};
  for (int count : {1000, 10000, 100000}) {
    // The closing slash is needed because file names are appended directly to this string.
    std::string directory = std::string(temp) + "/n" + std::to_string(count) + "/";
    Generate(directory, count);
    Figures f = Measure(directory, count >= 100000 ? 9 : 15);
    std::printf(
        "collection %6d nodes: pugixml parse %8.2f ms, store load+index %8.2f ms, walk %7.2f ms "
        "(%d nodes), 1000 adds %6.2f ms, RemoveSubtree %7.2f ms (%d nodes), pugixml save %8.2f ms, "
        "store Save %8.2f ms, memory pugixml %7.2f MiB, store %7.2f MiB\n",
        count, f.pugiParse, f.storeLoad, f.walk, f.walked, f.adds, f.removeSubtree, f.removed,
        f.pugiSave, f.storeSave, f.pugiMemory / 1048576.0, f.storeMemory / 1048576.0);
    if (count == 100000) at100k = f;
  }
  // Each goal line gives the ratio and then its limit: a 70 ms load against a 40 ms parse prints
  // 1.750 beside 2.0.
  std::printf("goal collection_load_vs_pugixml %.3f 2.0\n", at100k.storeLoad / at100k.pugiParse);
  std::printf("goal collection_save_vs_pugixml %.3f 1.5\n", at100k.storeSave / at100k.pugiSave);
  std::printf("goal collection_memory_vs_pugixml %.3f 2.0\n",
              static_cast<double>(at100k.storeMemory) / static_cast<double>(at100k.pugiMemory));
  // With an error code passed in, a removal that fails does not throw, and the bench still ends
  // with 0.
  std::error_code ignored;
  std::filesystem::remove_all(temp, ignored);
  g_free(temp);
  return 0;
}
