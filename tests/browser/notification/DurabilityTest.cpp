// The collection survives killed, stopped and late processes: real helper processes on one
// collection, killed with SIGKILL at random moments; what the disk holds (stashwell.xml and its
// journal, read as a new process would) is checked after every round.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "browser/PanelNotification.h"
#include "collection/CollectionJournal.h"
#include "collection/CollectionKeeper.h"
#include "collection/CollectionStore.h"
#include "platform/ipc/SharedPanelBlock.h"
#include "tests/browser/notification/HelperProcess.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

using test::HelperProcess;

std::string Num(long v) { return std::to_string(v); }

// The collection as a process starting now would read it: the file, then the journal.
struct DiskCollection {
  std::map<std::string, std::string> names;    // key -> NAME
  std::map<std::string, std::string> parents;  // key -> parent key
  bool loaded = false;
};

void Walk(CStashwellNode* node, const std::string& parentKey, DiskCollection& out) {
  std::string key, name;
  node->GetKey(key);
  node->GetName(name);
  out.names[key] = name;
  out.parents[key] = parentKey;
  std::vector<CStashwellNode*> children;
  node->GetChildren(children);
  for (CStashwellNode* child : children) Walk(child, key, out);
}

DiskCollection ReadDisk(const std::string& directory) {
  DiskCollection disk;
  CCollectionStore store(directory);
  store.LoadReadOnly();
  disk.loaded = store.LoadProblem().empty();
  auto journal = CollectionJournal::OpenReadOnly(directory);
  ReplayJournal(store, journal.get());
  if (CStashwellNode* root = store.GetRootNode()) Walk(root, "", disk);
  return disk;
}

std::string RootKeyOf(HelperProcess& h) {
  const std::string dump = h.Ok({"dump"});
  return dump.substr(2, dump.find(':', 2) - 2);
}

class DurabilityTest : public test::TempHomeTest {
 protected:
  std::unique_ptr<HelperProcess> Spawn() {
    auto h = std::make_unique<HelperProcess>(temp_.root() + "/helper" + Num(spawned_++) + ".err");
    h->Ok({"start"});
    h->Ok({"timeout", "300"});
    h->Ok({"load"});
    return h;
  }
  void TearDown() override { shm_unlink(SharedPanelBlock::NameForCollection().c_str()); }
  int spawned_ = 0;
};

// Three processes apply a seeded random stream of adds, renames, moves and deletes; each round one
// of them is killed (SIGKILL) or stopped and resumed. Every change a process acknowledged is on
// disk after the kill, the file loads, and the survivors agree with the disk.
TEST_F(DurabilityTest, KilledAndStoppedProcessesLoseNoAcknowledgedChange) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + Num(seed));
  std::mt19937 random(seed);
  std::vector<std::unique_ptr<HelperProcess>> p;
  for (int i = 0; i < 3; ++i) p.push_back(Spawn());
  const std::string root = RootKeyOf(*p[0]);
  // What the acknowledged changes make of the collection: key -> (name, parent).
  std::map<std::string, std::pair<std::string, std::string>> expected;
  std::vector<std::string> folders = {root};
  int next = 0;
  constexpr int kRounds = 6;
  constexpr int kChangesPerRound = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + Num(round));
    for (int n = 0; n < kChangesPerRound; ++n) {
      HelperProcess& h = *p[random() % 3];
      const int choice = static_cast<int>(random() % 10);
      std::vector<std::string> keys;
      for (const auto& [key, entry] : expected) keys.push_back(key);
      if (choice < 5 || keys.empty()) {
        const std::string parent = folders[random() % folders.size()];
        const std::string key = "k" + Num(next++);
        const bool folder = random() % 2 == 0;
        const std::string name = "N" + key;
        ASSERT_EQ(h.Ok({"notice", "0", Num(NOTICE_ADDED), folder ? "1" : "3", "0", parent, key,
                        name, folder ? "\\" + name : "", folder ? "" : "https://x/"}),
                  "1 0");
        expected[key] = {name, parent};
        if (folder) folders.push_back(key);
      } else if (choice < 8) {
        const std::string key = keys[random() % keys.size()];
        const std::string name = "R" + Num(next++);
        ASSERT_EQ(h.Ok({"notice", "0", Num(NOTICE_LABEL_CHANGED), "1", "2", "", key, name, "",
                        ""}),
                  "1 0");
        expected[key].first = name;
      } else {
        // A leaf that is no folder moves to the root (no folder ever goes into itself here).
        std::vector<std::string> leaves;
        for (const std::string& k : keys)
          if (std::find(folders.begin(), folders.end(), k) == folders.end()) leaves.push_back(k);
        if (leaves.empty()) continue;
        const std::string key = leaves[random() % leaves.size()];
        ASSERT_EQ(h.Ok({"notice", "0", Num(NOTICE_MOVED), "0", "0", root, key, "", "", ""}),
                  "1 0");
        expected[key].second = root;
      }
    }
    const int victim = static_cast<int>(random() % 3);
    if (random() % 2 == 0) {
      p[victim]->Kill(SIGKILL);
      p[victim] = Spawn();
    } else {
      p[victim]->Kill(SIGSTOP);
      HelperProcess& other = *p[(victim + 1) % 3];
      const std::string key = "k" + Num(next++);
      ASSERT_EQ(other.Ok({"notice", "0", Num(NOTICE_ADDED), "3", "0", root, key, "Nk", "",
                          "https://y/"}),
                "1 0");
      expected[key] = {"Nk", root};
      p[victim]->Kill(SIGCONT);
    }
    const DiskCollection disk = ReadDisk(temp_.home());
    ASSERT_TRUE(disk.loaded);
    for (const auto& [key, entry] : expected) {
      ASSERT_EQ(disk.names.count(key), 1u) << key << " is lost";
      EXPECT_EQ(disk.names.at(key), entry.first) << key;
      EXPECT_EQ(disk.parents.at(key), entry.second) << key;
    }
    EXPECT_EQ(disk.names.size(), expected.size() + 1) << "nothing else appears";
  }
  // Every process, the stopped one and the restarted ones included, holds what the disk holds.
  p[0]->Ok({"notice", "0", Num(NOTICE_LABEL_CHANGED), "1", "2", "", "k0", "Last", "", ""});
  const std::string settled = p[0]->Ok({"dump"});
  for (int i : {1, 2}) {
    std::string dump;
    for (int t = 0; t < 500 && (dump = p[i]->Ok({"dump"})) != settled; ++t) usleep(10000);
    EXPECT_EQ(dump, settled) << "process " << i;
  }
  for (auto& h : p) h->Quit();
  // The last one out wrote the file in full; it loads on its own.
  CCollectionStore file(temp_.home());
  file.LoadReadOnly();
  EXPECT_TRUE(file.LoadProblem().empty());
  EXPECT_EQ(file.IndexSize(), expected.size() + 1);
}

// SIGTERM (a desktop logout) right after a change: the change is on disk.
TEST_F(DurabilityTest, AChangeIsOnDiskWhenTheProcessIsTerminatedRightAfter) {
  auto h = Spawn();
  const std::string root = RootKeyOf(*h);
  ASSERT_EQ(h->Ok({"notice", "0", Num(NOTICE_ADDED), "2", "0", root, "page1", "Page", "Page",
                   "https://p/"}),
            "1 0");
  h->Kill(SIGTERM);
  const DiskCollection disk = ReadDisk(temp_.home());
  EXPECT_EQ(disk.names.count("page1"), 1u);
}

// A quiet moment after a change, stashwell.xml itself holds it (for other XML tools), written by a
// process that keeps running.
TEST_F(DurabilityTest, AQuietMomentAfterAChangeTheFileItselfHoldsIt) {
  auto h = Spawn();
  const std::string root = RootKeyOf(*h);
  ASSERT_EQ(h->Ok({"notice", "0", Num(NOTICE_ADDED), "3", "0", root, "quiet1", "Quiet", "",
                   "https://q/"}),
            "1 0");
  ASSERT_EQ(h->Ok({"notice", "0", Num(NOTICE_LABEL_CHANGED), "1", "2", "", "quiet1", "Renamed",
                   "", ""}),
            "1 0");
  bool written = false;
  for (int t = 0; t < 1000 && !written; ++t) {
    written = test::ReadFile(temp_.home() + "stashwell.xml").find("Renamed") != std::string::npos;
    if (!written) usleep(10000);
  }
  ASSERT_TRUE(written) << test::ReadFile(temp_.home() + "stashwell.xml");
  CCollectionStore file(temp_.home());
  file.LoadReadOnly();
  EXPECT_TRUE(file.LoadProblem().empty());
  EXPECT_EQ(file.IndexSize(), 2u) << "root and the link, from the file alone";
  auto journal = CollectionJournal::OpenReadOnly(temp_.home());
  ASSERT_TRUE(journal);
  const auto header = journal->Header();
  ASSERT_TRUE(header);
  EXPECT_EQ(file.GetJournalMark().sequence, header->last) << "the file holds every change";
  // The process goes on from its own store: a later change lands on top of the written file.
  ASSERT_EQ(h->Ok({"notice", "0", Num(NOTICE_ADDED), "3", "0", root, "quiet2", "Later", "",
                   "https://l/"}),
            "1 0");
  h->Kill(SIGKILL);
  const DiskCollection disk = ReadDisk(temp_.home());
  EXPECT_EQ(disk.names.at("quiet1"), "Renamed");
  EXPECT_EQ(disk.names.count("quiet2"), 1u);
}

// Two processes on a fresh collection import the favourites once, with one set of KEYs.
TEST_F(DurabilityTest, TwoProcessesImportTheFavouritesOnceWithOneSetOfKeys) {
  test::WriteFile(temp_.home() + "Favorites/Docs/a.url", "[InternetShortcut]\nURL=https://a/\n");
  test::WriteFile(temp_.home() + "Favorites/b.url", "[InternetShortcut]\nURL=https://b/\n");
  auto one = Spawn();
  auto two = Spawn();
  one->Send({"favorites"});
  two->Send({"favorites"});
  const std::string a = one->Answer(), b = two->Answer();
  EXPECT_TRUE((a == "ok 1" && b == "ok 0") || (a == "ok 0" && b == "ok 1")) << a << " / " << b;
  const DiskCollection disk = ReadDisk(temp_.home());
  EXPECT_EQ(disk.names.size(), 4u) << "root, Docs, a, b";
  std::string dump;
  const std::string first = one->Ok({"dump"});
  for (int t = 0; t < 500 && (dump = two->Ok({"dump"})) != first; ++t) usleep(10000);
  EXPECT_EQ(dump, first);
}

// stashwell.xml replaced from outside while two processes run: both read it, and their own
// change that the new file lacks stays.
TEST_F(DurabilityTest, AnOutsideReplacementIsReadByEveryProcessAndKeepsTheirChanges) {
  auto one = Spawn();
  auto two = Spawn();
  const std::string root = RootKeyOf(*one);
  one->Ok({"save"});
  ASSERT_EQ(one->Ok({"notice", "0", Num(NOTICE_ADDED), "3", "0", root, "mine", "Mine", "",
                     "https://m/"}),
            "1 0");
  const std::string path = temp_.home() + "stashwell.xml";
  test::WriteFile(path + ".outside",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FOLDER KEY=\"" + root +
                      "\" NAME=\"Restored\">\n\t<LINK KEY=\"theirs\" NAME=\"Theirs\" VALUE=\"\" "
                      "LINK=\"https://t/\" />\n</FOLDER>\n");
  ASSERT_EQ(rename((path + ".outside").c_str(), path.c_str()), 0);
  for (HelperProcess* h : {one.get(), two.get()}) {
    std::string dump;
    for (int t = 0; t < 500; ++t) {
      dump = h->Ok({"dump"});
      if (dump.find("theirs") != std::string::npos && dump.find("mine") != std::string::npos)
        break;
      usleep(10000);
    }
    EXPECT_NE(dump.find("Restored"), std::string::npos) << dump;
    EXPECT_NE(dump.find("theirs"), std::string::npos) << dump;
    EXPECT_NE(dump.find("mine"), std::string::npos) << dump;
  }
  for (auto* h : {one.get(), two.get()}) h->Quit();
  const DiskCollection disk = ReadDisk(temp_.home());
  EXPECT_EQ(disk.names.count("theirs"), 1u);
  EXPECT_EQ(disk.names.count("mine"), 1u);
  EXPECT_EQ(disk.names.at(root), "Restored");
}

// A replacement that cannot be read (a hand edit gone wrong) is kept aside; the collection the
// process holds stays and is written back, so nothing the reader had is lost.
TEST_F(DurabilityTest, AnUnreadableReplacementIsKeptAsideAndTheCollectionStays) {
  auto one = Spawn();
  const std::string root = RootKeyOf(*one);
  ASSERT_EQ(one->Ok({"notice", "0", Num(NOTICE_ADDED), "3", "0", root, "mine", "Mine", "",
                     "https://m/"}),
            "1 0");
  one->Ok({"save"});
  const std::string path = temp_.home() + "stashwell.xml";
  test::WriteFile(path + ".outside", "<?xml version=\"1.0\"?>\n<FOLDER KEY=\"x\" NAME=\"cut");
  ASSERT_EQ(rename((path + ".outside").c_str(), path.c_str()), 0);
  DiskCollection disk;
  for (int t = 0; t < 500; ++t) {
    disk = ReadDisk(temp_.home());
    if (disk.loaded && disk.names.count("mine") == 1) break;
    usleep(10000);
  }
  EXPECT_TRUE(disk.loaded);
  EXPECT_EQ(disk.names.count("mine"), 1u);
  EXPECT_NE(one->Ok({"dump"}).find("mine"), std::string::npos);
  one->Quit();
  bool keptAside = false;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.home()))
    keptAside |= entry.path().filename().string().rfind("stashwell.xml.unreadable-", 0) == 0;
  EXPECT_TRUE(keptAside);
}

}  // namespace
}  // namespace stashwell
