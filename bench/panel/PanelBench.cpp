// panel_bench: the collection tree of the side panel at 1,000 and 300,000 nodes. Opening, memory,
// notices (rename, move, add, delete of the first and of the last entry), closing, expanding a
// folder of 10,000 entries and one drag motion, each against its own yardstick: the same work at
// 1,000 nodes, a bare GTK list over the same shape, or the same process without the panel.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/VirtualDisplay.h"
#include "browser/PanelNotification.h"
#include "browser/StoreNoticeApplier.h"
#include "collection/CollectionChange.h"
#include "collection/CollectionStore.h"
#include "collection/StashwellNode.h"
#include "panel/TreeCtrl.h"
#include "platform/keys/NodeKey.h"

namespace stashwell {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;
// The expand's runs are short and spread widely when the machine is busy: more of them, so that
// its median, and the ratio of the two sides, holds still from one bench run to the next.
constexpr int kExpandRuns = 11;

double Ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Runs the main loop until `done` holds and nothing is pending (at most ten seconds).
void Settle(const std::function<bool()>& done = [] { return true; }) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return;
    g_usleep(200);
  }
}

// The generated collection: the first entry a link at the top; a folder "Big" holding all but a
// few nodes in random nested folders (one node in eight a folder); a folder "Small" with one link;
// an empty folder "Target". The last entry in document order is a link in "Target"'s sibling
// "Tail".
struct Shape {
  std::string first, last, big, small, target, tail;
};

Shape Generate(const std::string& directory, int count) {
  std::filesystem::create_directories(directory);
  CCollectionStore store(directory);
  store.Load();
  std::mt19937 random(42);
  Shape shape;
  CStashwellNode* root = store.GetRootNode();
  auto folder = [&](CStashwellNode* parent, const std::string& name) {
    std::string key = NewNodeKey();
    store.AddNode(parent, key, name, "\\" + name, NODE_FOLDER);
    CStashwellNode* node = nullptr;
    store.FindNode(key, node);
    return std::make_pair(key, node);
  };
  auto link = [&](CStashwellNode* parent, int i) {
    std::string key = NewNodeKey();
    store.AddNodeWithLink(parent, key, "Entry " + std::to_string(i), "",
                          "https://example.org/" + std::to_string(i), NODE_LINK);
    return key;
  };
  shape.first = link(root, 0);
  auto [bigKey, big] = folder(root, "Big");
  auto [smallKey, small] = folder(root, "Small");
  auto [targetKey, target] = folder(root, "Target");
  auto [tailKey, tail] = folder(root, "Tail");
  shape.big = bigKey, shape.small = smallKey, shape.target = targetKey, shape.tail = tailKey;
  link(small, 1);
  std::vector<CStashwellNode*> folders{big};
  for (int i = 7; i < count; ++i) {
    CStashwellNode* parent = folders[random() % folders.size()];
    if (random() % 8 == 0)
      folders.push_back(folder(parent, "Folder " + std::to_string(i)).second);
    else
      link(parent, i);
  }
  shape.last = link(tail, count);
  store.Save();
  return shape;
}

// A collection of one folder "Wide" holding `count` links.
std::string GenerateWide(const std::string& directory, int count) {
  std::filesystem::create_directories(directory);
  CCollectionStore store(directory);
  store.Load();
  std::string wide = NewNodeKey();
  store.AddNode(store.GetRootNode(), wide, "Wide", "\\Wide", NODE_FOLDER);
  CStashwellNode* folder = nullptr;
  store.FindNode(wide, folder);
  for (int i = 0; i < count; ++i)
    store.AddNodeWithLink(folder, NewNodeKey(), "Entry " + std::to_string(i), "",
                          "https://example.org/" + std::to_string(i), NODE_LINK);
  store.Save();
  return wide;
}

// One side panel: a window holding the tree control.
struct Panel {
  Panel() {
    window.set_default_size(300, 700);
    window.set_child(tree);
    window.present();
  }
  ~Panel() { window.unset_child(); }
  CTreeCtrl tree;
  Gtk::Window window;
};

void UseCollection(const std::string& directory) {
  ReleaseCollectionStore();
  g_setenv("STASHWELL_HOME", directory.c_str(), TRUE);
  GetCollectionStore();
}

std::string ItemKeyOfRoot() {
  std::string key;
  GetCollectionStore().GetRootNode()->GetKey(key);
  return key;
}

// Opens a panel on the process store and waits for its rows.
std::unique_ptr<Panel> Open() {
  auto panel = std::make_unique<Panel>();
  panel->tree.InitTree();
  CTreeCtrl& tree = panel->tree;
  Settle([&] { return tree.LabelOf(tree.FindItemByKey(ItemKeyOfRoot())) != nullptr; });
  return panel;
}

double OpenMs() {
  auto start = Clock::now();
  auto panel = Open();
  double ms = Ms(start);
  panel.reset();
  Settle();
  return ms;
}

// A notice as the panel's process receives it: applied to the store, then shown by the tree.
double NoticeMs(CTreeCtrl& tree, uint32_t message, int32_t wParam, int32_t lParam,
                const std::string& parentKey, const std::string& nodeKey,
                const std::string& name) {
  PanelNotice notice;
  notice.parentKey = parentKey;
  notice.nodeKey = nodeKey;
  notice.name = name;
  notice.value = name;
  notice.link = "https://example.org/new";
  const std::optional<CollectionChange> change = ChangeOfNotice(message, wParam, lParam, notice);
  auto start = Clock::now();
  if (change) ApplyToProcessStore(*change);
  tree.OnPanelMessage(message, wParam, lParam, notice);
  Settle();
  return Ms(start);
}

// Rename, move, add and delete around `key` on a freshly opened panel: the first notices after
// opening, as a reader meets them.
double NoticesMs(const std::string& key, const Shape& shape, int run) {
  auto panel = Open();
  CTreeCtrl& tree = panel->tree;
  CStashwellNode* node = nullptr;
  GetCollectionStore().FindNode(key, node);
  std::string home;
  node->GetParent()->GetKey(home);
  const std::string added = NewNodeKey();
  double ms = 0;
  ms += NoticeMs(tree, WM_PANEL_LABEL_CHANGED, 1, NODE_LINK, "", key, "Renamed " + std::to_string(run));
  ms += NoticeMs(tree, WM_PANEL_NODE_MOVED, 0, 0, shape.target, key, "");
  ms += NoticeMs(tree, WM_PANEL_NODE_ADDED, NODE_LINK, 0, home, added, "Added");
  ms += NoticeMs(tree, WM_PANEL_NODE_DELETED, 0, 0, "", added, "");
  // Back where it was, untimed.
  NoticeMs(tree, WM_PANEL_NODE_MOVED, 0, 0, home, key, "");
  panel.reset();
  Settle();
  return ms;
}

struct SizeFigures {
  double open = 0, noticeFirst = 0, noticeLast = 0;
};

SizeFigures MeasureSize(const std::string& directory, const Shape& shape) {
  UseCollection(directory);
  SizeFigures f;
  std::vector<double> open, first, last;
  for (int run = 0; run < kRuns; ++run) {
    open.push_back(OpenMs());
    first.push_back(NoticesMs(shape.first, shape, run));
    last.push_back(NoticesMs(shape.last, shape, run));
  }
  f.open = Median(open), f.noticeFirst = Median(first), f.noticeLast = Median(last);
  return f;
}

// Heap taken by an open panel, against a bare model of every node: a list store per folder of
// string objects under a tree list model.
Glib::RefPtr<Gio::ListModel> BareChildren(CStashwellNode* node) {
  auto store = Gio::ListStore<Gtk::StringObject>::create();
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  std::vector<Glib::RefPtr<Gtk::StringObject>> items;
  for (CStashwellNode* child : children) {
    std::string name;
    child->GetName(name);
    items.push_back(Gtk::StringObject::create(name));
  }
  store->splice(0, 0, items);
  return store;
}

struct BareTree {
  std::vector<Glib::RefPtr<Gio::ListModel>> stores;
  void Build(CStashwellNode* node) {
    stores.push_back(BareChildren(node));
    std::vector<CStashwellNode*> children;
    node->GetChildren(children);
    for (CStashwellNode* child : children)
      if (child->IsFolder()) Build(child);
  }
};

std::pair<double, double> MemoryMiB(const std::string& directory) {
  UseCollection(directory);
  malloc_trim(0);
  std::size_t before = HeapInUse();
  auto panel = Open();
  const double panelMiB = (HeapInUse() - before) / 1048576.0;
  panel.reset();
  Settle();
  malloc_trim(0);
  before = HeapInUse();
  auto bare = std::make_unique<BareTree>();
  bare->Build(GetCollectionStore().GetRootNode());
  const double bareMiB = (HeapInUse() - before) / 1048576.0;
  bare.reset();
  return {panelMiB, bareMiB};
}

// Closing: the window with its panel and the store released together, against a window without
// the panel and the store.
std::pair<double, double> CloseMs(const std::string& directory) {
  std::vector<double> withPanel, without;
  for (int run = 0; run < kRuns; ++run) {
    UseCollection(directory);
    auto panel = Open();
    auto start = Clock::now();
    panel.reset();
    ReleaseCollectionStore();
    Settle();
    withPanel.push_back(Ms(start));
    UseCollection(directory);
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(300, 700);
    window->present();
    Settle();
    start = Clock::now();
    window.reset();
    ReleaseCollectionStore();
    Settle();
    without.push_back(Ms(start));
  }
  return {Median(withPanel), Median(without)};
}

// Expanding the folder of 10,000 entries until its first rows are shown, against a bare list
// view over a tree list model of the same folder. Each side keeps one window across its runs, as a
// reader's panel does: a new window's first frames pay the renderer's own start-up (a software GL
// compiles its shader variants per window, some only once rows reach past the window's edge), which
// would be charged to whichever side's rows happen to do so first.
double ExpandMs(const std::string& directory, const std::string& wide) {
  UseCollection(directory);
  Gtk::Window window;
  window.set_default_size(300, 700);
  window.present();
  std::vector<double> runs;
  for (int run = 0; run < kExpandRuns; ++run) {
    auto tree = std::make_unique<CTreeCtrl>();
    window.set_child(*tree);
    tree->InitTree();
    Settle([&] { return tree->LabelOf(tree->FindItemByKey(ItemKeyOfRoot())) != nullptr; });
    TreeItem folder = tree->FindItemByKey(wide);
    auto start = Clock::now();
    tree->Expand(folder);
    Settle([&] { return tree->LabelOf(tree->GetChildItem(folder)) != nullptr; });
    runs.push_back(Ms(start));
    window.unset_child();
    tree.reset();
    Settle();
  }
  return Median(runs);
}

double BareExpandMs(int count) {
  Gtk::Window window;
  window.set_default_size(300, 700);
  window.present();
  std::vector<double> runs;
  for (int run = 0; run < kExpandRuns; ++run) {
    auto top = Gio::ListStore<Gtk::StringObject>::create();
    auto children = Gio::ListStore<Gtk::StringObject>::create();
    std::vector<Glib::RefPtr<Gtk::StringObject>> items;
    for (int i = 0; i < count; ++i) items.push_back(Gtk::StringObject::create("Entry " + std::to_string(i)));
    children->splice(0, 0, items);
    top->append(Gtk::StringObject::create("Top"));
    auto wide = Gio::ListStore<Gtk::StringObject>::create();
    wide->append(Gtk::StringObject::create("Wide"));
    auto model = Gtk::TreeListModel::create(
        top,
        [wide, children](const Glib::RefPtr<Glib::ObjectBase>& base) -> Glib::RefPtr<Gio::ListModel> {
          auto item = std::dynamic_pointer_cast<Gtk::StringObject>(base);
          if (!item) return {};
          if (item->get_string() == "Top") return wide;
          if (item->get_string() == "Wide") return children;
          return {};
        },
        false, false);
    auto selection = Gtk::SingleSelection::create(model);
    auto factory = Gtk::SignalListItemFactory::create();
    int bound = 0;
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& li) {
      auto* expander = Gtk::make_managed<Gtk::TreeExpander>();
      auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
      auto* icon = Gtk::make_managed<Gtk::Image>();
      icon->set_from_icon_name("web-browser");
      box->append(*icon);
      box->append(*Gtk::make_managed<Gtk::Label>());
      expander->set_child(*box);
      li->set_child(*expander);
    });
    factory->signal_bind().connect([&bound](const Glib::RefPtr<Gtk::ListItem>& li) {
      auto* expander = dynamic_cast<Gtk::TreeExpander*>(li->get_child());
      auto row = std::dynamic_pointer_cast<Gtk::TreeListRow>(li->get_item());
      expander->set_list_row(row);
      auto item = std::dynamic_pointer_cast<Gtk::StringObject>(row->get_item());
      auto* label = dynamic_cast<Gtk::Label*>(expander->get_child()->get_last_child());
      label->set_text(item->get_string());
      ++bound;
    });
    auto view = std::make_unique<Gtk::ListView>(selection, factory);
    auto scrolled = std::make_unique<Gtk::ScrolledWindow>();
    scrolled->set_child(*view);
    window.set_child(*scrolled);
    model->get_row(0)->set_expanded(true);
    Settle([&] { return bound >= 2; });
    const int before = bound;
    auto start = Clock::now();
    model->get_row(1)->set_expanded(true);
    Settle([&] { return bound > before; });
    runs.push_back(Ms(start));
    window.unset_child();
    scrolled.reset();
    view.reset();
    Settle();
  }
  return Median(runs);
}

// One drag motion over a folder, dragging a folder of `dragKey` (the height measured when the drag
// began): the mean of many motions.
double MotionUs(CTreeCtrl& tree, const std::string& dragKey, const std::string& overKey) {
  tree.BeginDrag(tree.FindItemByKey(dragKey));
  TreeItem over = tree.FindItemByKey(overKey);
  constexpr int kMotions = 2000;
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    auto start = Clock::now();
    TreeItem folder = 0;
    for (int i = 0; i < kMotions; ++i) benchmark::DoNotOptimize(folder = tree.DropTarget(over));
    runs.push_back(Ms(start) * 1000.0 / kMotions);
  }
  tree.EndDrag();
  return Median(runs);
}

}  // namespace
}  // namespace stashwell

int main(int argc, char** argv) {
  using namespace stashwell;
  if (!gtk_init_check()) {
    return stashwell::bench::RunUnderVirtualDisplay(argc, argv);
  }
  Gtk::init_gtkmm_internals();
  gchar* temp = g_dir_make_tmp("stashwell-panel-bench-XXXXXX", nullptr);
  if (temp == nullptr) return 1;
  const std::string base = temp;
  // Private settings and runtime folders: the bench never touches a reader's own.
  for (const char* name : {"config", "runtime"}) {
    std::filesystem::create_directories(base + "/" + name);
    std::filesystem::permissions(base + "/" + name, std::filesystem::perms::owner_all);
  }
  g_setenv("STASHWELL_CONFIG", (base + "/config/").c_str(), TRUE);
  g_setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), TRUE);

  const std::string small = base + "/n1000/", large = base + "/n300000/", wide = base + "/wide/";
  const Shape smallShape = Generate(small, 1000);
  const Shape largeShape = Generate(large, 300000);
  const std::string wideKey = GenerateWide(wide, 10000);

  const SizeFigures at1k = MeasureSize(small, smallShape);
  const SizeFigures at300k = MeasureSize(large, largeShape);
  std::printf("panel open: 1k %.2f ms, 300k %.2f ms\n", at1k.open, at300k.open);
  std::printf("notices (rename, move, add, delete): first entry 1k %.2f ms, 300k %.2f ms; "
              "last entry 1k %.2f ms, 300k %.2f ms\n",
              at1k.noticeFirst, at300k.noticeFirst, at1k.noticeLast, at300k.noticeLast);

  auto [panelMiB, bareMiB] = MemoryMiB(large);
  std::printf("memory at 300k: open panel %.2f MiB, bare model of every node %.2f MiB\n",
              panelMiB, bareMiB);

  auto [closeWith, closeWithout] = CloseMs(large);
  std::printf("close at 300k: panel and store %.2f ms, store alone %.2f ms\n", closeWith,
              closeWithout);

  const double expand = ExpandMs(wide, wideKey);
  const double bareExpand = BareExpandMs(10000);
  std::printf("expand 10k: panel %.2f ms, bare GTK %.2f ms\n", expand, bareExpand);

  UseCollection(large);
  double motionBig = 0, motionSmall = 0;
  {
    auto panel = Open();
    motionBig = MotionUs(panel->tree, largeShape.big, largeShape.target);
    motionSmall = MotionUs(panel->tree, largeShape.small, largeShape.target);
    panel.reset();
    Settle();
  }
  std::printf("drag motion: folder of 300k %.3f us, folder of 1 %.3f us\n", motionBig,
              motionSmall);
  ReleaseCollectionStore();
  StopPanelNotification();

  std::printf("goal panel_open_300k_vs_1k %.3f 1.5\n", at300k.open / at1k.open);
  std::printf("goal panel_memory_per_node_vs_bare_model %.3f 1.5\n", panelMiB / bareMiB);
  std::printf("goal notice_last_vs_first_300k %.3f 1.5\n", at300k.noticeLast / at300k.noticeFirst);
  std::printf("goal notice_300k_vs_1k %.3f 2\n",
              (at300k.noticeFirst + at300k.noticeLast) / (at1k.noticeFirst + at1k.noticeLast));
  std::printf("goal panel_close_300k_vs_no_panel %.3f 1.5\n", closeWith / closeWithout);
  std::printf("goal expand_10k_vs_bare_gtk %.3f 1.3\n", expand / bareExpand);
  std::printf("goal drag_motion_300k_vs_1 %.3f 2\n", motionBig / motionSmall);
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  g_free(temp);
  return 0;
}
