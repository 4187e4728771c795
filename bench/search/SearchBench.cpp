// search_bench: the process's search on a generated collection of 100,000 entries, 20,000 of them
// saved pages whose snapshot files hold about 50 KB of text each (UTF-16, as the capture writes
// them), all in one temp folder made once per run:
//   - a full rebuild of the index, against reading every snapshot's text once;
//   - queries as a reader types them (one and two letters first), from the request to the answer
//     on the main loop, 95th percentile;
//   - indexing one newly saved snapshot, against reading its text.
// "Reading a snapshot's text" is what any use of it costs at least: the file read, decoded from
// UTF-16 and its visible text taken out of the markup. The raw read and decode alone is printed
// beside it.
// STASHWELL_SEARCH_BENCH_DIR=DIR generates into DIR once and reads it again on later runs
// (while working on the index); the index is made afresh every run.

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/SnapshotFile.h"
#include "collection/CollectionStore.h"
#include "platform/keys/NodeKey.h"
#include "search/SearchService.h"
#include "search/SnapshotText.h"

namespace stashwell::search {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr int kEntries = 100000;
constexpr int kSnapshots = 20000;
constexpr size_t kTextBytes = 50000;
constexpr int kIndexOneRuns = 40;
constexpr int kQueryRounds = 5;

// Words of entry names and folders.
const char* const kNameWords[] = {
    "Recipes", "Travel",    "Kyoto",    "Garden",      "Linux",    "Kernel",  "Budget",
    "Taxes",   "Music",     "Jazz",     "Photography", "Bicycle",  "Repair",  "Vegan",
    "Bread",   "Sourdough", "Climbing", "Café",        "Über",     "Review",  "Guide",
    "Notes",   "Reading",   "List",     "Weekend",     "Projects", "Archive", "News",
    "Science", "Astronomy", "Weather",  "Maps",        "Hiking",   "Trails",  "Español",
    "Deutsch", "日本語",    "Research"};
const char* const kHosts[] = {"www.example-news.com", "blog.example.org", "docs.example.net",
                              "shop.example.co.uk",   "wiki.example.de",  "forum.example.io"};
// The most frequent words of English, then made-up words: page text with a natural spread of
// frequent and rare words.
const char* const kCommonWords[] = {
    "the",   "of",    "and",   "to",    "a",     "in",    "is",    "that",  "for",   "it",
    "as",    "was",   "with",  "be",    "by",    "on",    "not",   "he",    "this",  "are",
    "or",    "his",   "from",  "at",    "which", "but",   "have",  "an",    "had",   "they",
    "you",   "were",  "their", "one",   "all",   "we",    "can",   "her",   "has",   "there",
    "been",  "if",    "more",  "when",  "will",  "would", "who",   "so",    "no",    "time",
    "about", "some",  "into",  "could", "other", "people", "only", "new",   "first", "water"};
const char* const kSyllables[] = {"ka", "ro", "mi", "ten", "sha", "lu", "ver", "no", "dar",
                                  "pe", "qui", "so", "tal", "ben", "fi", "gor", "ha", "zen",
                                  "mo", "ri", "lan", "cas", "te", "vo", "ur", "ix", "pra",
                                  "del", "ston", "ae", "bri", "chu", "el", "ment", "ing", "or"};

class Vocabulary {
 public:
  Vocabulary() {
    for (const char* w : kCommonWords) words_.emplace_back(w);
    std::mt19937 random(7);
    while (words_.size() < 40000) {
      // The words of names are in some pages, not in all.
      if (words_.size() == 2000)
        for (const char* w : kNameWords) words_.emplace_back(w);
      std::string w;
      const int parts = 2 + static_cast<int>(random() % 3);
      for (int i = 0; i < parts; ++i) w += kSyllables[random() % std::size(kSyllables)];
      words_.push_back(std::move(w));
    }
    // Rank r is drawn with a weight of 1 / (r + 1): a table of draws filled by weight.
    double total = 0;
    for (size_t r = 0; r < words_.size(); ++r) total += 1.0 / static_cast<double>(r + 1);
    table_.reserve(kTable);
    for (size_t r = 0; r < words_.size() && table_.size() < kTable; ++r) {
      const size_t n = std::max<size_t>(
          1, static_cast<size_t>(std::llround(kTable / total / static_cast<double>(r + 1))));
      table_.insert(table_.end(), std::min(n, kTable - table_.size()), static_cast<unsigned>(r));
    }
    while (table_.size() < kTable) table_.push_back(static_cast<unsigned>(words_.size() - 1));
  }
  const std::string& Draw(std::mt19937& random) const { return words_[table_[random() % kTable]]; }
  const std::string& At(size_t rank) const { return words_[rank]; }

 private:
  static constexpr size_t kTable = 1u << 20;
  std::vector<std::string> words_;
  std::vector<unsigned> table_;
};

std::string NameWords(std::mt19937& random, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += kNameWords[random() % std::size(kNameWords)];
  }
  return text;
}

std::string Address(std::mt19937& random) {
  std::string slug = NameWords(random, 3);
  std::replace(slug.begin(), slug.end(), ' ', '-');
  return "https://" + std::string(kHosts[random() % std::size(kHosts)]) + "/2026/" + slug +
         "?id=" + std::to_string(random() % 100000);
}

// A saved page as a reader keeps it: head with style and script, a navigation list, an article
// of paragraphs with links and bold words, about kTextBytes of visible text.
std::string PageHtml(const Vocabulary& words, std::mt19937& random, const std::string& title) {
  std::string html =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
      "</title><style>body{font:16px/1.5 serif;margin:0 auto;max-width:40em}"
      "nav li{display:inline;padding:0 .5em}.note{background:#ffc}</style>"
      "<script>window.dataLayer=window.dataLayer||[];function track(e){dataLayer.push(e)}"
      "document.addEventListener('click',function(e){track({t:e.target.tagName})});</script>"
      "</head><body><nav><ul>";
  for (int i = 0; i < 10; ++i)
    html += "<li><a href=\"/section/" + std::to_string(i) + "\">" + words.Draw(random) +
            "</a></li>";
  html += "</ul></nav><article><h1>" + title + "</h1>";
  size_t text = 0;
  int paragraph = 0;
  while (text < kTextBytes) {
    if (++paragraph % 6 == 0) html += "<h2>" + words.Draw(random) + " " + words.Draw(random) + "</h2>";
    html += "<p>";
    const int count = 40 + static_cast<int>(random() % 120);
    for (int i = 0; i < count; ++i) {
      const std::string& word = words.Draw(random);
      if (i > 0) html += ' ';
      const unsigned pick = random() % 30;
      if (pick == 0)
        html += "<a href=\"https://" + std::string(kHosts[random() % std::size(kHosts)]) + "/" +
                word + "\">" + word + "</a>";
      else if (pick == 1)
        html += "<b>" + word + "</b>";
      else
        html += word;
      text += word.size() + 1;
    }
    html += "</p>\n";
  }
  html += "</article><footer><p>Saved with its notes.</p></footer></body></html>";
  return html;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  close(fd);
}

void WriteSnapshot(const Vocabulary& words, const std::string& path, unsigned seed,
                   const std::string& title) {
  std::mt19937 random(seed);
  WriteFileBytes(path, EncodeSnapshot(PageHtml(words, random, title)));
}

struct Collection {
  std::vector<std::string> snapshotPaths;
  std::vector<std::string> snapshotNames;
};

// The store's entries (nested folders, saved pages, links), then the snapshot files on threads.
Collection Generate(CCollectionStore& store, const std::string& directory, const Vocabulary& words) {
  std::mt19937 random(42);
  std::vector<CStashwellNode*> folders{store.GetRootNode()};
  Collection made;
  for (int i = 1; i <= kEntries; ++i) {
    CStashwellNode* parent = folders[random() % folders.size()];
    const std::string key = NewNodeKey();
    const std::string name = NameWords(random, 2 + static_cast<int>(random() % 3));
    if (i % 5 == 1) {
      store.AddNodeWithLink(parent, key, name, name, Address(random), NODE_HTML);
      made.snapshotPaths.push_back(SnapshotPath(directory, key).value_or(""));
      made.snapshotNames.push_back(name);
    } else if (i % 8 == 0) {
      store.AddNode(parent, key, name, "\\" + name, NODE_FOLDER);
      CStashwellNode* node = nullptr;
      if (store.FindNode(key, node)) folders.push_back(node);
    } else {
      store.AddNodeWithLink(parent, key, name, "", Address(random), NODE_LINK);
    }
  }
  store.Save();
  std::filesystem::create_directories(directory + "Stashwell");
  const unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency() / 2));
  std::vector<std::thread> writers;
  for (unsigned t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (size_t i = t; i < made.snapshotPaths.size(); i += threads)
        WriteSnapshot(words, made.snapshotPaths[i], static_cast<unsigned>(i) + 1000,
                      made.snapshotNames[i]);
    });
  }
  for (std::thread& writer : writers) writer.join();
  return made;
}

struct ReadTimes {
  double raw = 0;   // read and decoded
  double text = 0;  // read, decoded and its visible text taken
};

ReadTimes ReadOnce(const std::string& path) {
  ReadTimes times;
  std::string html, problem;
  auto start = Clock::now();
  ReadSnapshotText(path, html, problem);
  times.raw = Ms(Clock::now() - start);
  start = Clock::now();
  SnapshotWords words = ExtractSnapshotWords(path);
  times.text = Ms(Clock::now() - start);
  if (!words.decoded) std::fprintf(stderr, "cannot read %s\n", path.c_str());
  return times;
}

void RunMainLoop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return 0;
  const size_t at = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

// The queries a reader types, letter by letter where they type a word.
std::vector<std::string> QuerySet(const Vocabulary& words) {
  std::vector<std::string> typed;
  auto letters = [&](const std::string& word, const std::string& before = "") {
    for (size_t n = 1; n <= word.size(); ++n) typed.push_back(before + word.substr(0, n));
  };
  letters("sourdough");
  letters("kyoto");
  letters("garden", "kyoto ");
  letters("the");                // the most frequent word of every page
  letters(words.At(300));        // a frequent page word
  letters(words.At(12000));      // a rare page word
  letters(words.At(2000), words.At(40) + " ");
  typed.push_back("cafe");
  typed.push_back("über");
  typed.push_back("日本");
  typed.push_back("\"" + words.At(70) + " " + words.At(71) + "\"");
  typed.push_back("site:blog.example.org bread");
  typed.push_back("site:wiki.example.de");
  typed.push_back("AND OR \"(");
  return typed;
}

struct QueryFigures {
  double p95 = 0;
  double median = 0;
  std::string slowest;
  double slowestMs = 0;
};

QueryFigures MeasureQueries(SearchService& service, const std::vector<std::string>& typed) {
  std::vector<double> all;
  QueryFigures figures;
  for (int round = 0; round < kQueryRounds; ++round) {
    for (const std::string& query : typed) {
      bool answered = false;
      const auto start = Clock::now();
      service.Query(query, [&](const SearchAnswer&) { answered = true; });
      while (!answered) g_main_context_iteration(nullptr, TRUE);
      const double ms = Ms(Clock::now() - start);
      all.push_back(ms);
      if (ms > figures.slowestMs) {
        figures.slowestMs = ms;
        figures.slowest = query;
      }
    }
  }
  figures.p95 = Percentile(all, 0.95);
  figures.median = Median(all);
  return figures;
}

struct IndexOneFigures {
  double index = 0;
  ReadTimes read;
};

IndexOneFigures MeasureIndexOne(CCollectionStore& store, SearchService& service,
                                const std::string& directory, const Vocabulary& words) {
  std::vector<double> index, raw, text;
  std::mt19937 random(99);
  for (int run = 0; run < kIndexOneRuns; ++run) {
    const std::string key = NewNodeKey();
    const std::string name = NameWords(random, 3);
    const std::string path = SnapshotPath(directory, key).value_or("");
    WriteSnapshot(words, path, 500000 + static_cast<unsigned>(run), name);
    g_usleep(20000);
    RunMainLoop();
    service.WaitUntilIdle();
    const ReadTimes read = ReadOnce(path);
    raw.push_back(read.raw);
    text.push_back(read.text);
    store.AddNodeWithLink(store.GetRootNode(), key, name, name, Address(random), NODE_HTML);
    const auto start = Clock::now();
    service.WaitUntilIdle();
    index.push_back(Ms(Clock::now() - start));
  }
  return {Median(index), {Median(raw), Median(text)}};
}

}  // namespace
}  // namespace stashwell::search

int main() {
  using namespace stashwell;
  using namespace stashwell::search;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string root;
  const char* kept = g_getenv("STASHWELL_SEARCH_BENCH_DIR");
  if (kept != nullptr && *kept != '\0') {
    root = kept;
  } else {
    gchar* temp = g_dir_make_tmp("stashwell-search-bench-XXXXXX", nullptr);
    if (temp == nullptr) return 1;
    root = temp;
    g_free(temp);
  }
  const std::string directory = root + "/home/";
  const bool reuse = kept != nullptr && g_file_test((root + "/made").c_str(), G_FILE_TEST_EXISTS);
  std::filesystem::create_directories(directory);
  std::filesystem::remove_all(root + "/cache");
  g_setenv("STASHWELL_HOME", directory.c_str(), TRUE);
  g_setenv("STASHWELL_CONFIG", (root + "/config").c_str(), TRUE);
  g_setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), TRUE);
  std::filesystem::create_directories(root + "/run");

  const Vocabulary words;
  auto start = Clock::now();
  CCollectionStore store(directory);
  store.Load();
  Collection made;
  if (reuse) {
    for (const auto& file : std::filesystem::directory_iterator(directory + "Stashwell"))
      made.snapshotPaths.push_back(file.path().string());
  } else {
    made = Generate(store, directory, words);
    // Written out before measuring, so no write-back runs under the figures.
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      syncfs(fd);
      close(fd);
    }
    if (kept != nullptr) WriteFileBytes(root + "/made", "");
  }
  std::printf("%s %d entries, %zu snapshots in %.1f s\n", reuse ? "read" : "generated", kEntries,
              made.snapshotPaths.size(), Ms(Clock::now() - start) / 1000);

  // Reading every snapshot's text once, then the full rebuild.
  ReadTimes readAll;
  for (const std::string& path : made.snapshotPaths) {
    const ReadTimes one = ReadOnce(path);
    readAll.raw += one.raw;
    readAll.text += one.text;
  }
  SearchService service;
  start = Clock::now();
  service.Start(store);
  service.WaitUntilIdle();
  const double rebuild = Ms(Clock::now() - start);
  RunMainLoop();
  std::printf("rebuild %.0f ms; reading every snapshot's text %.0f ms (read and decode alone %.0f ms)\n",
              rebuild, readAll.text, readAll.raw);
  std::printf("status: %s%s\n", service.Status().summary.c_str(), service.Status().problem.c_str());

  const QueryFigures queries = MeasureQueries(service, QuerySet(words));
  std::printf("queries: median %.2f ms, p95 %.2f ms, slowest %.2f ms (%s)\n", queries.median,
              queries.p95, queries.slowestMs, queries.slowest.c_str());

  const IndexOneFigures one = MeasureIndexOne(store, service, directory, words);
  std::printf("index one snapshot %.2f ms; reading its text %.2f ms (read and decode alone %.2f ms)\n",
              one.index, one.read.text, one.read.raw);

  service.Stop();
  std::printf("goal search_query_p95_ms %.3f 30\n", queries.p95);
  std::printf("goal search_index_one_vs_read %.3f 3\n", one.index / one.read.text);
  std::printf("goal search_rebuild_vs_read %.3f 4\n", rebuild / readAll.text);
  if (kept == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  return 0;
}
