#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser/PanelNotification.h"
#include "capture/SnapshotFile.h"
#include "collection/CollectionStore.h"
#include "search/RebuildLock.h"
#include "search/SearchService.h"
#include "tests/browser/notification/HelperProcess.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell::search {
namespace {

constexpr char kCollection[] = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<FOLDER KEY="root" NAME="Collection">
  <HTML KEY="K1" NAME="Café de Flore" VALUE="Café de Flore" LINK="https://www.cafe-flore.fr/menu"/>
  <HTML KEY="K2" NAME="東京タワーの歴史" VALUE="x" LINK="https://ja.example.jp/tokyo"/>
  <LINK KEY="K3" NAME="Rust book" VALUE="" LINK="https://doc.rust-lang.org/book/"/>
  <FOLDER KEY="K4" NAME="Recipes" VALUE="\Recipes">
    <HTML KEY="K5" NAME="Bread" VALUE="Bread" LINK="https://www.example.com/k5"/>
  </FOLDER>
  <HTML KEY="K6" NAME="Broken page" VALUE="Broken page" LINK="https://broken.example.net/"/>
  <LINK KEY="K7" NAME="Operators AND OR NOT (test)" VALUE="" LINK="https://example.org/x"/>
</FOLDER>
)xml";

class SearchServiceTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    g_setenv("XDG_CACHE_HOME", (temp_.root() + "/cache").c_str(), TRUE);
    test::WriteFile(temp_.home() + "stashwell.xml", kCollection);
    Snapshot("K1",
             "<html><head><title>Flore</title><style>.x{color:red}</style><script>var "
             "secretword=1;</script></head><body><p>The quick brown fox jumps</p>"
             "<textarea>note about croissants</textarea></body></html>");
    Snapshot("K2", "<p>東京タワーは1958年に完成した電波塔です。</p>");
    Snapshot("K5", "<p>Knead the dough for ten minutes</p>");
    test::WriteFile(temp_.home() + "Stashwell/K6.html", "no mark, not a snapshot");
  }
  void TearDown() override {
    service_.reset();
    store_.reset();
  }

  void Snapshot(const std::string& key, const std::string& html) {
    test::WriteFile(temp_.home() + "Stashwell/" + key + ".html", EncodeSnapshot(html));
  }

  void StartOn(CCollectionStore& store) {
    service_ = std::make_unique<SearchService>();
    service_->Start(store);
    WaitForIndex();
  }
  void Start() {
    store_ = std::make_unique<CCollectionStore>(temp_.home());
    store_->Load();
    StartOn(*store_);
  }
  void WaitForIndex() {
    // The worker publishes its status on the main loop: run it until the index is ready.
    service_->WaitUntilIdle();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  std::set<std::string> Find(const std::string& typed) {
    bool answered = false;
    std::set<std::string> keys;
    service_->Query(typed, [&](const SearchAnswer& answer) {
      for (const SearchHit& hit : answer.hits) keys.insert(hit.key);
      answered = true;
    });
    const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    // Never a blocking iteration: an answer that does not come must fail the test, not hang it.
    while (!answered && g_get_monotonic_time() < until) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    EXPECT_TRUE(answered) << typed;
    return keys;
  }

  // Runs the main loop until `typed` finds `key` (true) or five seconds pass.
  bool Eventually(const std::string& typed, const std::string& key) {
    const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < until) {
      service_->WaitUntilIdle();
      if (Find(typed).count(key)) return true;
      g_usleep(20000);
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
    return false;
  }

  CStashwellNode* Node(const std::string& key) {
    CStashwellNode* node = nullptr;
    store_->FindNode(key, node);
    return node;
  }

  bool WaitUntil(const std::function<bool()>& done) {
    const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done()) {
      if (g_get_monotonic_time() > until) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(10000);
    }
    return true;
  }

  std::string ShardFile(int i) { return service_->BasePath() + "." + std::to_string(i) + ".db"; }

  std::unique_ptr<CCollectionStore> store_;
  std::unique_ptr<SearchService> service_;
};

using Keys = std::set<std::string>;

struct Row {
  const char* typed;
  Keys found;
};

// Words match without regard to case and accents, by prefix while typing, as phrases, in CJK,
// within a site; what the reader types as operators is looked for as text and never fails.
TEST_F(SearchServiceTest, QueriesOverTheFixtureCollection) {
  Start();
  const Row rows[] = {
      {"cafe", {"K1"}},
      {"CAFÉ", {"K1"}},
      {"flore", {"K1"}},
      {"croiss", {"K1"}},
      {"quick brown", {"K1"}},
      {"\"quick brown\"", {"K1"}},
      {"\"brown quick\"", {}},
      {"secretword", {}},
      {"color", {}},
      {"東京", {"K2"}},
      {"タワー", {"K2"}},
      {"電波塔", {"K2"}},
      {"塔", {"K2"}},
      {"\"完成した\"", {"K2"}},
      {"recipes", {"K4", "K5"}},
      {"knead dough", {"K5"}},
      {"site:example.com", {"K5"}},
      {"site:example.com dough", {"K5"}},
      {"dough site:cafe-flore.fr", {}},
      {"site:rust-lang.org", {"K3"}},
      {"rust-lang", {"K3"}},
      {"broken", {"K6"}},
      {"operators AND", {"K7"}},
      {"(test) NOT", {"K7"}},
      {"^fox*", {"K1"}},
      {"fox OR", {}},
      {"\"", {}},
      {"\"\"\"", {}},
      {"NEAR(fox jumps) col:fox", {}},
      {"- * ( ) : ^ + {}", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(Find(row.typed), row.found) << row.typed;
  EXPECT_EQ(Find(std::string(10000, 'a')), Keys{});
  std::string noise;
  for (int i = 0; i < 10000; ++i) noise += "\"()*:^-+ ANDOR"[i % 14];
  EXPECT_EQ(Find(noise), Keys{});
}

TEST_F(SearchServiceTest, ExcerptMarksTheWords) {
  Start();
  std::vector<SearchHit> hits;
  bool answered = false;
  service_->Query("brown", [&](const SearchAnswer& a) {
    hits = a.hits;
    answered = true;
  });
  while (!answered) g_main_context_iteration(nullptr, TRUE);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NE(hits[0].excerpt.find("quick \x02" "brown\x03 fox"), std::string::npos) << hits[0].excerpt;
  EXPECT_EQ(hits[0].name, "Café de Flore");
}

// The index follows the store: deleted entries are gone, renamed and moved ones found by what
// they are now, added ones found by their snapshot's words, a snapshot replaced from outside by
// its new words.
TEST_F(SearchServiceTest, FollowsEveryChange) {
  Start();
  ASSERT_TRUE(store_->RemoveSubtree(Node("K1")));
  ASSERT_TRUE(store_->SetNodeAttribute(Node("K5"), "Sourdough loaf", 1));
  Snapshot("K8", "<p>A treatise on zeppelins</p>");
  ASSERT_TRUE(store_->AddNodeWithLink(Node("K4"), "K8", "Airships", "Airships",
                                      "https://air.example.com/", 2));
  ASSERT_TRUE(store_->SetNodeAttribute(Node("K4"), "Baking", 1));
  service_->WaitUntilIdle();
  EXPECT_EQ(Find("cafe"), Keys{}) << "deleted";
  EXPECT_EQ(Find("croissants"), Keys{}) << "deleted";
  EXPECT_EQ(Find("sourdough"), (Keys{"K5"})) << "renamed";
  EXPECT_EQ(Find("bread"), Keys{}) << "old name";
  EXPECT_EQ(Find("knead"), (Keys{"K5"})) << "its words stay";
  EXPECT_EQ(Find("zeppelins"), (Keys{"K8"})) << "added";
  EXPECT_EQ(Find("baking"), (Keys{"K4", "K5", "K8"})) << "the folder's new name";
  EXPECT_EQ(Find("recipes"), Keys{});

  Snapshot("K2", "<p>Osaka castle</p>");
  EXPECT_TRUE(Eventually("osaka", "K2")) << "snapshot replaced outside";
  EXPECT_EQ(Find("東京タワーは"), Keys{});
}

// A later start brings the index in step with a collection changed meanwhile (by another
// program, or replaced from outside).
TEST_F(SearchServiceTest, CatchesUpAtStart) {
  Start();
  service_.reset();
  store_.reset();
  std::string changed = kCollection;
  changed.replace(changed.find("Rust book"), 9, "Ferris handbook");
  test::WriteFile(temp_.home() + "stashwell.xml", changed);
  Snapshot("K5", "<p>Proof the loaf overnight</p>");
  Start();
  EXPECT_FALSE(service_->Status().rebuilding);
  EXPECT_TRUE(service_->Status().summary.empty()) << "no rebuild: " << service_->Status().summary;
  EXPECT_EQ(Find("ferris"), (Keys{"K3"}));
  EXPECT_EQ(Find("\"rust book\""), Keys{});
  EXPECT_EQ(Find("overnight"), (Keys{"K5"}));
  EXPECT_EQ(Find("knead"), Keys{});
}

// Missing, damaged, cut short or older index files are rebuilt; the summary names the snapshot
// that could not be decoded; files and folder belong to the user only.
TEST_F(SearchServiceTest, RebuildsADamagedIndex) {
  Start();
  ASSERT_NE(service_->Status().summary.find("Search index rebuilt"), std::string::npos);
  ASSERT_EQ(service_->Status().undecodable.size(), 1u);
  EXPECT_NE(service_->Status().undecodable[0].find("Broken page (K6)"), std::string::npos);
  struct Damage {
    const char* name;
    std::function<void(const std::string&)> apply;
  };
  const Damage damages[] = {
      {"garbage", [](const std::string& f) { test::WriteFile(f, std::string(8192, '\x5A')); }},
      {"cut short", [](const std::string& f) { truncate(f.c_str(), 100); }},
      {"missing", [](const std::string& f) { g_remove(f.c_str()); }},
      {"old version",
       [](const std::string& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         sqlite3_exec(db, "PRAGMA user_version = 0", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
  };
  for (const Damage& damage : damages) {
    const std::string file = ShardFile(2);
    service_.reset();
    for (const char* suffix : {"-wal", "-shm"}) g_remove((file + suffix).c_str());
    damage.apply(file);
    StartOn(*store_);
    EXPECT_NE(service_->Status().summary.find("Search index rebuilt"), std::string::npos)
        << damage.name;
    EXPECT_TRUE(service_->Status().problem.empty()) << damage.name;
    for (const char* key : {"K1", "K2", "K5"}) {
      EXPECT_EQ(Find(std::string(key) == "K1" ? "croissants" : key == std::string("K2") ? "電波塔" : "knead"),
                (Keys{key}))
          << damage.name;
    }
  }
  struct stat st {};
  ASSERT_EQ(stat(ShardFile(0).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((temp_.root() + "/cache/stashwell").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// While another process holds the rebuild lock, a process that needs a rebuild waits for it
// (its files untouched) and then takes up the index built meanwhile, or rebuilds itself when
// none was.
TEST_F(SearchServiceTest, WaitsForAnotherProcesssRebuild) {
  for (bool otherBuilds : {true, false}) {
    store_ = std::make_unique<CCollectionStore>(temp_.home());
    store_->Load();
    const std::string base = IndexBasePath(temp_.home());
    for (int i = 0; i < kShardCount; ++i) g_remove((base + "." + std::to_string(i) + ".db").c_str());
    ASSERT_EQ(g_mkdir_with_parents((temp_.root() + "/cache/stashwell").c_str(), 0700), 0);
    RebuildLock other(base + ".lock");
    ASSERT_TRUE(other.TryAcquire());
    service_ = std::make_unique<SearchService>();
    service_->Start(*store_);
    ASSERT_TRUE(WaitUntil([&] { return service_->Status().rebuilding; })) << otherBuilds;
    g_usleep(300000);
    EXPECT_FALSE(g_file_test((base + ".0.db").c_str(), G_FILE_TEST_EXISTS)) << "it waits";
    if (otherBuilds) {
      // The other process knew one entry only; what it lacks is caught up here afterwards.
      RebuildProgress progress;
      const std::vector<EntryFacts> facts{{"K5", 2, "Bread", "https://www.example.com/k5",
                                           "Recipes", temp_.home() + "Stashwell/K5.html"}};
      ASSERT_FALSE(SearchIndex::Rebuild(base, facts, progress).failed);
    }
    other.Release();
    WaitForIndex();
    ASSERT_TRUE(WaitUntil([&] { return !service_->Status().rebuilding; }));
    WaitForIndex();
    EXPECT_EQ(service_->Status().summary.empty(), otherBuilds)
        << "rebuilt here: " << service_->Status().summary;
    EXPECT_EQ(Find("knead"), (Keys{"K5"})) << otherBuilds;
    EXPECT_EQ(Find("croissants"), (Keys{"K1"})) << otherBuilds << ": caught up with the store";
    service_.reset();
    store_.reset();
  }
}

// A store that ends stops the service that follows it; a later start follows the next store.
TEST_F(SearchServiceTest, StopsWhenItsStoreEnds) {
  Start();
  ASSERT_TRUE(store_->SetNodeAttribute(Node("K4"), "Pantry", 1));
  store_.reset();
  EXPECT_FALSE(service_->IsStarted());
  Start();
  EXPECT_EQ(Find("pantry"), (Keys{"K4", "K5"}));
}

// An entry another process adds reaches this process's store as a notice, and its index.
TEST_F(SearchServiceTest, FindsAnEntryAddedInAnotherProcess) {
  std::string error;
  ASSERT_TRUE(StartPanelNotification(&error)) << error;
  StartOn(GetCollectionStore());
  test::HelperProcess other(temp_.root() + "/helper.err");
  ASSERT_EQ(other.Call({"start"}).substr(0, 2), "ok");
  Snapshot("K9", "<p>Notes on hummingbirds</p>");
  EXPECT_EQ(other.Call({"notice", "0", std::to_string(NOTICE_ADDED), "2", "0", "root", "K9",
                        "Birds of the garden", "Birds", "https://birds.example.com/"})
                .substr(0, 2),
            "ok");
  EXPECT_TRUE(Eventually("hummingbirds", "K9"));
  EXPECT_TRUE(Eventually("garden birds", "K9"));
  other.Quit();
  service_.reset();
  StopPanelNotification();
  ReleaseCollectionStore();
}

// A collection file replaced from outside becomes a new process store; the search follows it.
TEST_F(SearchServiceTest, FollowsACollectionReplacedFromOutside) {
  StartOn(GetCollectionStore());
  ASSERT_TRUE(Eventually("bread", "K5"));
  const std::string path = temp_.home() + "stashwell.xml";
  std::string replaced = kCollection;
  replaced.insert(replaced.rfind("</FOLDER>"),
                  "  <LINK KEY=\"K8\" NAME=\"Harpsichord tuning\" VALUE=\"\" "
                  "LINK=\"https://music.example.org/\"/>\n");
  test::WriteFile(path + ".outside", replaced);
  ASSERT_EQ(rename((path + ".outside").c_str(), path.c_str()), 0);
  EXPECT_TRUE(Eventually("harpsichord", "K8"));
  EXPECT_TRUE(service_->IsStarted());
  service_.reset();
  ReleaseCollectionStore();
}

}  // namespace
}  // namespace stashwell::search
