// Measures Save Page as the reader waits for it, in one run on one web view:
//   save_page_20mb_vs_limit         Save Page of a 20 MB page, to the entry in the collection,
//                                   against an in-page outerHTML read (as the UI side receives it)
//                                   plus a plain write of the same bytes
//   save_page_main_loop_stall_ms    the longest the main loop went without running during that
//                                   save, in milliseconds
//   save_page_into_300k_vs_empty    Save Page of a 1.6 MB page into a collection of 300,000 nodes
//                                   against the same into an empty one
//   snapshot_complete_vs_bare       Save Page of a page with 5 MB of images and stylesheets
//                                   against an outerHTML read plus a write of as many bytes as its
//                                   snapshot file has
//   snapshot_images_missing_pct     on a page set of a few hundred resources of many kinds, the
//                                   share of the live page's images that do not show in the
//                                   reopened snapshot with the site stopped, in per cent
// Each time is the median of several runs.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/VirtualDisplay.h"
#include "browser/PanelNotification.h"
#include "capture/DataEngine.h"
#include "collection/CollectionRewriter.h"
#include "collection/CollectionStore.h"
#include "platform/keys/NodeKey.h"

namespace {

using stashwell::CDataEngine;
using stashwell::SaveOutcome;

constexpr int kRuns = 5;

bool RunUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Every folder the bench makes goes when it ends (snapshots of 20 MB pages pile up otherwise).
std::vector<std::string>& MadeFolders() {
  static auto* folders = new std::vector<std::string>;
  return *folders;
}

std::string TempDir(const char* pattern) {
  gchar* dir = g_dir_make_tmp(pattern, nullptr);
  std::string out = dir;
  g_free(dir);
  if (MadeFolders().empty())
    std::atexit([] {
      std::error_code ignored;
      for (const std::string& folder : MadeFolders()) std::filesystem::remove_all(folder, ignored);
    });
  MadeFolders().push_back(out);
  return out + "/";
}

// A site on 127.0.0.1 that can be stopped.
class Site {
 public:
  Site() {
    soup_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        soup_, nullptr,
        +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
          auto* files = static_cast<std::map<std::string, std::pair<std::string, std::string>>*>(data);
          auto found = files->find(path);
          if (found == files->end()) return soup_server_message_set_status(message, 404, nullptr);
          soup_server_message_set_status(message, 200, nullptr);
          soup_server_message_set_response(message, found->second.first.c_str(), SOUP_MEMORY_COPY,
                                           found->second.second.data(), found->second.second.size());
        },
        &files_, nullptr);
    soup_server_listen_local(soup_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(soup_);
    if (uris != nullptr)
      base_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  std::string Put(const std::string& path, std::string body, const std::string& type) {
    files_[path] = {type, std::move(body)};
    return base_ + path;
  }
  void Stop() { soup_server_disconnect(soup_); }

 private:
  SoupServer* soup_ = nullptr;
  std::string base_;
  std::map<std::string, std::pair<std::string, std::string>> files_;
};

// A PNG of noise: it does not compress, so its size is about 4 bytes per pixel.
std::string NoisePng(int side, guint32 seed) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  GRand* rand = g_rand_new_with_seed(seed);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side * 4; ++x) pixels[y * stride + x] = static_cast<guchar>(g_rand_int(rand));
  g_rand_free(rand);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

std::string TextPage(size_t bytes) {
  std::string page = "<!DOCTYPE html><html><head><title>Big page</title></head><body>";
  const std::string paragraph =
      "<p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit, sed do eiusmod tempor "
      "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud.</p>\n";
  while (page.size() < bytes) page += paragraph;
  return page + "</body></html>";
}

class Bench {
 public:
  Bench() {
    extensions_ = TempDir("stashwell-capture-bench-XXXXXX");
    GFile* from = g_file_new_for_path(STASHWELL_PAGE_MODULE);
    GFile* to = g_file_new_for_path((extensions_ + "stashwell-page.so").c_str());
    g_file_copy(from, to, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, nullptr);
    g_object_unref(from);
    g_object_unref(to);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_web_process_extensions_directory(context, extensions_.c_str());
    webkit_web_context_add_path_to_sandbox(context, extensions_.c_str(), TRUE);
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "network-session", session, nullptr));
    g_object_ref_sink(view_);
    g_object_unref(session);
    g_object_unref(context);
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 800);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<Bench*>(self)->loaded_ = true;
                     }),
                     this);
    engine_.SetBrowser(view_);
  }
  ~Bench() {
    engine_.SetBrowser(nullptr);
    gtk_window_destroy(GTK_WINDOW(window_));
    g_object_unref(view_);
    g_remove((extensions_ + "stashwell-page.so").c_str());
    g_rmdir(extensions_.c_str());
  }
  WebKitWebView* view() const { return view_; }

  bool Load(const std::string& uri) {
    loaded_ = false;
    webkit_web_view_load_uri(view_, uri.c_str());
    return RunUntil([this] { return loaded_; });
  }
  bool LoadHtml(const std::string& html, const std::string& base) {
    loaded_ = false;
    webkit_web_view_load_html(view_, html.c_str(), base.c_str());
    return RunUntil([this] { return loaded_; });
  }

  // Runs a function body in the page's main world; its result as text.
  std::string Js(const std::string& body) {
    auto result = std::make_shared<std::optional<std::string>>();
    std::string wrapped = "return (function(){" + body + "})();";
    webkit_web_view_call_async_javascript_function(
        view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          auto* out = static_cast<std::shared_ptr<std::optional<std::string>>*>(data);
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), res, nullptr);
          gchar* text = value ? jsc_value_to_string(value) : nullptr;
          **out = text ? text : "";
          g_free(text);
          if (value) g_object_unref(value);
          delete out;
        },
        new std::shared_ptr<std::optional<std::string>>(result));
    RunUntil([&] { return result->has_value(); });
    return result->value_or("");
  }

  // One Save Page to the filed entry: its time in milliseconds, the outcome and the longest the
  // main loop went without running meanwhile.
  double Save(SaveOutcome* outcome, double* stallMs = nullptr) {
    std::optional<SaveOutcome> got;
    gint64 last = g_get_monotonic_time(), longest = 0;
    guint tick = g_timeout_add(1, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const gint64 start = g_get_monotonic_time();
    engine_.SavePage([&](const SaveOutcome& o) { got = o; });
    while (!got) {
      g_main_context_iteration(nullptr, TRUE);
      const gint64 now = g_get_monotonic_time();
      longest = std::max(longest, now - last);
      last = now;
    }
    const double ms = (g_get_monotonic_time() - start) / 1000.0;
    g_source_remove(tick);
    if (outcome != nullptr) *outcome = *got;
    if (stallMs != nullptr) *stallMs = longest / 1000.0;
    return ms;
  }

  // The bare cost: outerHTML as the UI side receives it, then a plain write of `bytes` bytes.
  double Bare(size_t bytes, const std::string& folder) {
    const gint64 start = g_get_monotonic_time();
    const std::string html = Js("return document.documentElement.outerHTML");
    std::string out(bytes, 'x');
    std::copy_n(html.begin(), std::min(html.size(), bytes), out.begin());
    const std::string path = folder + "bare.html";
    g_file_set_contents(path.c_str(), out.data(), static_cast<gssize>(out.size()), nullptr);
    const double ms = (g_get_monotonic_time() - start) / 1000.0;
    g_remove(path.c_str());
    return ms;
  }

 private:
  std::string extensions_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool loaded_ = false;
  CDataEngine engine_;
};

size_t FileSize(const std::string& path) {
  GStatBuf st;
  return g_stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

std::string SnapshotPath(const std::string& home, const std::string& key) {
  return home + "Stashwell/" + key + ".html";
}

// A fresh collection home for this process's store.
std::string UseNewHome() {
  stashwell::ReleaseCollectionStore();
  const std::string home = TempDir("stashwell-capture-home-XXXXXX");
  g_setenv("STASHWELL_HOME", home.c_str(), TRUE);
  stashwell::GetCollectionStore().Load();
  return home;
}

// A collection file of `count` nodes in `home`, written by a store of its own, as a reader's
// collection would be on disk.
void Generate(const std::string& home, int count) {
  stashwell::CCollectionStore store(home);
  store.Load();
  std::vector<stashwell::CStashwellNode*> folders{store.GetRootNode()};
  for (int i = 1; i < count; ++i) {
    stashwell::CStashwellNode* parent =
        folders[(static_cast<size_t>(i) * 7919u) % folders.size()];
    const std::string key = stashwell::NewNodeKey();
    const std::string name = "Entry " + std::to_string(i);
    if (i % 8 == 0) {
      store.AddNode(parent, key, name, "\\" + name, 1);
      stashwell::CStashwellNode* node = nullptr;
      if (store.FindNode(key, node)) folders.push_back(node);
    } else {
      store.AddNodeWithLink(parent, key, name, name, "http://example.com/" + std::to_string(i), 2);
    }
  }
  store.Save();
}

// The page set: images, srcset, picture, SVG images, CSS backgrounds, frames, lazy images.
std::string ResourcePage(Site& site, int scale) {
  std::string page = "<!DOCTYPE html><html><head><link rel=stylesheet href='css/all.css'>"
                     "<link rel=icon href='img/i0.png'></head><body>";
  std::string css;
  for (int i = 0; i < scale; ++i) {
    const std::string n = std::to_string(i);
    site.Put("/img/i" + n + ".png", NoisePng(24 + i % 9, static_cast<guint32>(i)), "image/png");
    site.Put("/img/h" + n + ".png", NoisePng(48, static_cast<guint32>(1000 + i)), "image/png");
    switch (i % 6) {
      case 0: page += "<img src='img/i" + n + ".png'>"; break;
      case 1: page += "<img srcset='img/i" + n + ".png 1x, img/h" + n + ".png 2x'>"; break;
      case 2:
        page += "<picture><source srcset='img/h" + n + ".png' media='(min-width: 10px)'><img src='img/i" +
                n + ".png'></picture>";
        break;
      case 3: page += "<svg width=40 height=40><image href='img/i" + n + ".png' width=30 height=30/></svg>"; break;
      case 4:
        site.Put("/frame" + n + ".html", "<!DOCTYPE html><img src='img/i" + n + ".png'>", "text/html");
        page += "<iframe src='frame" + n + ".html' width=80 height=60></iframe>";
        break;
      case 5: page += "<img loading=lazy src='img/i" + n + ".png' style='margin-top: 3000px'>"; break;
    }
    css += ".b" + n + " { background: url(../img/h" + n + ".png); width: 10px; height: 10px; }\n";
    page += "<div class=b" + std::to_string(i) + "></div>";
  }
  site.Put("/css/all.css", css, "text/css");
  return page + "</body></html>";
}

constexpr char kImageCount[] = R"js(
const all = [...document.images, ...[...document.querySelectorAll('iframe')].flatMap(f => {
  try { return [...f.contentDocument.images]; } catch (e) { return []; } })];
return all.length + ' ' + all.filter(i => !(i.complete && i.naturalWidth > 0)).length;
)js";

}  // namespace

int main(int argc, char** argv) {
  if (g_getenv("DISPLAY") == nullptr && g_getenv("WAYLAND_DISPLAY") == nullptr) {
    return stashwell::bench::RunUnderVirtualDisplay(argc, argv);
  }
  g_setenv("GTK_A11Y", "none", TRUE);
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE);
  const std::string runtime = TempDir("stashwell-capture-run-XXXXXX");
  g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  g_setenv("STASHWELL_CONFIG", TempDir("stashwell-capture-config-XXXXXX").c_str(), TRUE);
  gtk_init();
  std::string home = UseNewHome();
  std::string error;
  if (!stashwell::StartPanelNotification(&error)) {
    std::fprintf(stderr, "capture_bench: %s\n", error.c_str());
    return 1;
  }
  Bench bench;
  SaveOutcome outcome;

  // A 20 MB page: the whole save, the bare limit, the main loop's longest stall.
  if (!bench.LoadHtml(TextPage(20u << 20), "http://bench.example/big.html")) return 1;
  std::vector<double> big, bigBare, stalls;
  for (int i = 0; i < kRuns; ++i) {
    double stall = 0;
    big.push_back(bench.Save(&outcome, &stall));
    if (!outcome.saved) {
      std::fprintf(stderr, "capture_bench: %s\n", outcome.message.c_str());
      return 1;
    }
    stalls.push_back(stall);
    bigBare.push_back(bench.Bare(FileSize(SnapshotPath(home, outcome.key)), home));
  }
  const double bigMs = Median(big), bigBareMs = Median(bigBare);
  const double stallMs = *std::max_element(stalls.begin(), stalls.end());
  std::printf("save_page_20mb        %8.2f ms\n", bigMs);
  std::printf("outerhtml_write_20mb  %8.2f ms\n", bigBareMs);
  std::printf("main_loop_stall_max   %8.2f ms\n", stallMs);

  // A 1.6 MB page into an empty collection and into one of 300,000 nodes. The save's time is
  // mostly its durable write, which the disk's other work makes vary by tens of per cent, so the
  // two collections take turns in blocks, each after the collection's delayed full write of the
  // block before has finished, and the medians of all blocks are compared.
  if (!bench.LoadHtml(TextPage(1600u << 10), "http://bench.example/mid.html")) return 1;
  const std::string emptyHome = TempDir("stashwell-capture-home-XXXXXX");
  const std::string fullHome = TempDir("stashwell-capture-home-XXXXXX");
  Generate(fullHome, 300000);
  auto use = [&](const std::string& which) {
    stashwell::ReleaseCollectionStore();
    g_setenv("STASHWELL_HOME", which.c_str(), TRUE);
    stashwell::GetCollectionStore().Load();
    home = which;
  };
  auto settle = [] {
    const gint64 until = g_get_monotonic_time() + 1500 * 1000;  // past the delayed write's start
    guint tick = g_timeout_add(20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    RunUntil([&] {
      return g_get_monotonic_time() > until && !stashwell::CollectionRewritePending();
    });
    g_source_remove(tick);
  };
  std::vector<double> intoEmpty, intoFull;
  for (int block = 0; block < 4; ++block) {
    for (const std::string* which : {&emptyHome, &fullHome}) {
      use(*which);
      settle();
      bench.Save(&outcome);  // warms up the store's first change, not counted
      std::vector<double>& times = which == &emptyHome ? intoEmpty : intoFull;
      for (int i = 0; i < 3; ++i) times.push_back(bench.Save(&outcome));
    }
  }
  const double emptyMs = Median(intoEmpty), fullMs = Median(intoFull);
  std::printf("save_page_into_empty  %8.2f ms  (median of %zu)\n", emptyMs, intoEmpty.size());
  std::printf("save_page_into_300k   %8.2f ms  (median of %zu)\n", fullMs, intoFull.size());
  settle();

  // A page with 5 MB of images and stylesheets, taken in whole, against its bare cost.
  Site heavy;
  std::string page = "<!DOCTYPE html><html><head>";
  for (int i = 0; i < 10; ++i) {
    std::string css;
    while (css.size() < 100000)
      css += ".c" + std::to_string(css.size()) + " { color: rgb(1, 2, 3); margin: 1px; }\n";
    page += "<link rel=stylesheet href='s" + std::to_string(i) + ".css'>";
    heavy.Put("/s" + std::to_string(i) + ".css", css, "text/css");
  }
  page += "</head><body>";
  for (int i = 0; i < 40; ++i) {
    heavy.Put("/p" + std::to_string(i) + ".png", NoisePng(170, static_cast<guint32>(i)), "image/png");
    page += "<img src='p" + std::to_string(i) + ".png'>";
  }
  if (!bench.Load(heavy.Put("/heavy.html", page + "</body></html>", "text/html"))) return 1;
  std::vector<double> complete, completeBare;
  for (int i = 0; i < kRuns; ++i) {
    complete.push_back(bench.Save(&outcome));
    completeBare.push_back(bench.Bare(FileSize(SnapshotPath(home, outcome.key)), home));
  }
  const double completeMs = Median(complete), completeBareMs = Median(completeBare);
  std::printf("snapshot_complete     %8.2f ms  (%zu bytes)\n", completeMs,
              FileSize(SnapshotPath(home, outcome.key)));
  std::printf("outerhtml_write_same  %8.2f ms\n", completeBareMs);

  // The page set, saved, the site stopped, the snapshot reopened: images that do not show.
  Site site;
  if (!bench.Load(site.Put("/set.html", ResourcePage(site, 300), "text/html"))) return 1;
  int liveImages = 0, liveMissing = 0;
  std::sscanf(bench.Js(kImageCount).c_str(), "%d %d", &liveImages, &liveMissing);
  bench.Save(&outcome);
  site.Stop();
  if (!bench.Load("file://" + SnapshotPath(home, outcome.key))) return 1;
  RunUntil([&] { return bench.Js(kImageCount).find(" 0") != std::string::npos; }, 5000);
  int shownImages = 0, missing = 0;
  std::sscanf(bench.Js(kImageCount).c_str(), "%d %d", &shownImages, &missing);
  missing += std::max(0, liveImages - shownImages);
  const double missingPct = liveImages > 0 ? 100.0 * missing / liveImages : 100.0;
  std::printf("page_set_images       %8d (%d not loaded live)\n", liveImages, liveMissing);
  std::printf("reopened_missing      %8d  (%s)\n", missing, outcome.message.c_str());

  std::printf("goal save_page_20mb_vs_limit %.3f 1.5\n", bigMs / bigBareMs);
  std::printf("goal save_page_main_loop_stall_ms %.3f 16\n", stallMs);
  std::printf("goal save_page_into_300k_vs_empty %.3f 1.2\n", fullMs / emptyMs);
  std::printf("goal snapshot_complete_vs_bare %.3f 2.0\n", completeMs / completeBareMs);
  std::printf("goal snapshot_images_missing_pct %.3f 1\n", missingPct);
  stashwell::StopPanelNotification();
  return 0;
}
