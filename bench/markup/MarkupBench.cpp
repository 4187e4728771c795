// Measures, in one run on one web view:
//   snapshot_text_vs_outerhtml  the add-on's snapshot text of a 5 MB page against a bare
//                               documentElement.outerHTML read of the same page, both as the UI
//                               side receives them
//   clearing_walk_vs_page_js    the clearing walk over a body of 50,000 elements against the same
//                               walk written in page JavaScript, both timed inside the web
//                               process (WalkTimerModule.cpp), one after the other in each round
// Extra output: the whole second press of the background toggle (message, query in design mode,
// colour check, walk) against the same press written in page JavaScript, as the UI side sees them;
// switching design mode on and off is most of either.
// Each figure is the median of several runs; the goal lines give the ratios.

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/VirtualDisplay.h"
#include "capture/SavedTextRequest.h"
#include "markup/CWebTextProcess.h"

namespace {

constexpr int kRuns = 9;
constexpr int kWalkRuns = 15;  // the walks are short and share the machine: more rounds

bool RunUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// The add-on's page-side module and the bench's walk timer, each copied into the extensions folder.
const std::pair<const char*, const char*> kModules[] = {
    {STASHWELL_PAGE_MODULE, "stashwell-page.so"},
    {STASHWELL_WALK_TIMER_MODULE, "markup-walk-timer.so"},
};

class BenchView {
 public:
  BenchView() {
    gchar* dir = g_dir_make_tmp("stashwell-bench-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    for (const auto& [path, name] : kModules) {
      GFile* from = g_file_new_for_path(path);
      GFile* to = g_file_new_for_path((dir_ + "/" + name).c_str());
      g_file_copy(from, to, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, nullptr);
      g_object_unref(from);
      g_object_unref(to);
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_web_process_extensions_directory(context, dir_.c_str());
    webkit_web_context_add_path_to_sandbox(context, dir_.c_str(), TRUE);
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "network-session", session, nullptr));
    g_object_ref_sink(view_);
    g_object_unref(session);
    g_object_unref(context);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<BenchView*>(self)->loaded_ = true;
                     }),
                     this);
  }
  ~BenchView() {
    g_object_unref(view_);
    for (const auto& module : kModules) g_remove((dir_ + "/" + module.second).c_str());
    g_rmdir(dir_.c_str());
  }

  WebKitWebView* view() const { return view_; }

  bool LoadHtml(const std::string& html) {
    loaded_ = false;
    webkit_web_view_load_html(view_, html.c_str(), "http://bench.example/page.html");
    return RunUntil([this] { return loaded_; });
  }

  // One walk over the body timed in the web process (WalkTimerModule.cpp: 0 the add-on's, 1 the
  // page's, 2 the add-on's script in the page's world). The time in milliseconds, or a negative
  // number when the walk did not run or failed.
  double TimedWalk(guint32 walk) {
    struct Reply {
      bool done = false;
      double ms = -1;
    };
    auto* reply = new Reply();
    webkit_web_view_send_message_to_page(
        view_, webkit_user_message_new("StashwellBench.Walk", g_variant_new("(u)", walk)), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Reply*>(data);
          WebKitUserMessage* message =
              webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          GVariant* params = message ? webkit_user_message_get_parameters(message) : nullptr;
          if (params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(ud)"))) {
            guint32 status = 1;
            g_variant_get(params, "(ud)", &status, &r->ms);
            if (status != 0) r->ms = -1;
          }
          if (message) g_object_unref(message);
          r->done = true;
        },
        reply);
    if (!RunUntil([&] { return reply->done; })) return -1;  // the late reply leaks one struct
    double ms = reply->ms;
    delete reply;
    return ms;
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

 private:
  std::string dir_;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
};

double Milliseconds(const std::function<void()>& work) {
  gint64 start = g_get_monotonic_time();
  work();
  return (g_get_monotonic_time() - start) / 1000.0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A page of about 5 MB of ordinary article markup.
std::string BigPage() {
  std::string body;
  for (int i = 0; body.size() < 5 * 1000 * 1000; ++i) {
    body += "<p class='para'>Paragraph " + std::to_string(i) +
            " with <b>some</b> <i>marked</i> text and <a href='http://example.com/" +
            std::to_string(i) + "'>a link</a>, as an article would have it.</p>\n";
  }
  return "<!DOCTYPE html><html><head><title>Big</title></head><body>" + body +
         "<textarea>typed</textarea></body></html>";
}

// A body of 50,000 elements, a tenth of them yellow (class y, painted again before each run), and
// two yellow spans at its start.
std::string WidePage() {
  std::string body =
      "<span id='a' class='y' style='background-color: #ffff00'>first</span>"
      "<span id='b' class='y' style='background-color: #ffff00'>second</span>";
  for (int i = 0; i < 49998; i += 2) {
    body += i % 20 == 0 ? "<div><span class='y' style='background-color: #ffff00'>y</span></div>"
                        : "<div><span>t</span></div>";
  }
  return "<!DOCTYPE html><html><body>" + body + "</body></html>";
}

constexpr char kResetSelection[] =
    "for (const e of document.getElementsByClassName('y')) e.style.backgroundColor = '#ffff00';"
    "document.body.offsetHeight;"
    "const r = document.createRange(); r.setStart(document.getElementById('a').firstChild, 0);"
    "r.setEnd(document.getElementById('b').firstChild, 6); getSelection().removeAllRanges();"
    "getSelection().addRange(r); return document.body.getElementsByTagName('*').length";

// The same clearing press in page JavaScript: the engine's query inside design mode (which the
// engine needs for its editing commands, and which costs it a style pass over the whole body each
// way), then the walk: children first, inline background compared as "#rrggbb", cleared to
// transparent. kPageWalkOnly is the walk without the query.
constexpr char kPageQuery[] = R"(
  document.designMode = 'on';
  const enabled = document.queryCommandSupported('backColor') && document.queryCommandEnabled('backColor');
  const value = document.queryCommandValue('backColor');
  document.designMode = 'off';
  if (!enabled || value !== 'rgb(255, 255, 0)') return 0;
)";
constexpr char kPageWalk[] = R"(
  function hex(c) {
    const m = /^rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(c);
    return m ? '#' + [m[1], m[2], m[3]].map(n => (+n).toString(16).padStart(2, '0')).join('') : c;
  }
  function walk(e) {
    const children = e.children;
    for (let i = 0; i < children.length; i++) walk(children[i]);
    const c = e.style.backgroundColor;
    if (c && hex(c).toLowerCase() === '#ffff00') e.style.backgroundColor = 'transparent';
  }
  walk(document.body);
  return 1;
)";

// Every text of the body yellow, and all of it selected.
constexpr char kPaintAllAndSelectAll[] =
    "document.body.style.backgroundColor = '';"
    "for (const e of document.body.getElementsByTagName('span'))"
    " e.style.backgroundColor = '#ffff00';"
    "getSelection().selectAllChildren(document.body); document.body.offsetHeight; return 1";

// How many elements of the body still have an inline yellow background.
constexpr char kClearedCount[] =
    "let n = 0; for (const e of document.body.getElementsByTagName('*'))"
    " if (e.style.backgroundColor === 'rgb(255, 255, 0)') n++; return n";
constexpr char kAllCleared[] = "0";

// A style read after the walk, so that each timing ends with the page's styles up to date.
constexpr char kSettle[] = "document.body.offsetHeight; return 1";

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    return stashwell::bench::RunUnderVirtualDisplay(argc, argv);
  }
  BenchView bench;

  // Snapshot text against a bare outerHTML read.
  if (!bench.LoadHtml(BigPage())) return 1;
  std::vector<double> saved, bare;
  size_t savedBytes = 0, bareBytes = 0;
  for (int i = 0; i < kRuns; ++i) {
    bare.push_back(Milliseconds(
        [&] { bareBytes = bench.Js("return document.documentElement.outerHTML").size(); }));
    saved.push_back(Milliseconds([&] {
      bool done = false;
      stashwell::capture::RequestSavedText(bench.view(), [&](stashwell::page::SavedText s) {
        savedBytes = s.text.size();
        done = true;
      });
      RunUntil([&] { return done; });
    }));
  }
  double savedMs = Median(saved), bareMs = Median(bare);
  std::printf("snapshot_text      %8.2f ms  (%zu bytes)\n", savedMs, savedBytes);
  std::printf("bare_outerhtml     %8.2f ms  (%zu bytes)\n", bareMs, bareBytes);

  // The clearing walk itself, the add-on's against the page's, timed in the web process.
  if (!bench.LoadHtml(WidePage())) return 1;
  std::vector<double> addOnWalk, pageWalk, addOnInPage;
  std::string elements;
  bool walked = true;
  auto timed = [&](guint32 walk) {
    bench.Js(kResetSelection);
    double ms = bench.TimedWalk(walk);
    walked = walked && ms >= 0 && bench.Js(kClearedCount) == kAllCleared;
    return ms;
  };
  elements = bench.Js(kResetSelection);
  for (int i = 0; i < kWalkRuns + 1; ++i) {  // the first round warms all up and is not counted
    double addOn = timed(0), page = timed(1), inPage = timed(2);
    if (i == 0) continue;
    addOnWalk.push_back(addOn);
    pageWalk.push_back(page);
    addOnInPage.push_back(inPage);
  }
  if (!walked) {
    std::fprintf(stderr, "a walk failed or left yellow behind: the walks were not measured\n");
    return 1;
  }
  double addOnWalkMs = Median(addOnWalk), pageWalkMs = Median(pageWalk);
  std::printf("clearing_walk      %8.2f ms  (%s elements in the body, in the web process)\n",
              addOnWalkMs, elements.c_str());
  std::printf("page_js_walk       %8.2f ms  (the same walk in page JavaScript)\n", pageWalkMs);
  std::printf("add-on walk script run in the page's world: %.2f ms\n", Median(addOnInPage));

  // Extra: the whole second press against the same press in page JavaScript, as the UI sees them.
  stashwell::CWebTextProcess process;
  process.SetBrowser(bench.view());
  std::vector<double> press, pageJs;
  for (int i = 0; i < kRuns; ++i) {
    bench.Js(kResetSelection);
    press.push_back(Milliseconds([&] {
      bool done = false;
      process.ToggleBackColor([&](stashwell::page::Status) { done = true; });
      RunUntil([&] { return done; });
      bench.Js(kSettle);
    }));
    bench.Js(kResetSelection);
    pageJs.push_back(Milliseconds([&] {
      bench.Js(std::string(kPageQuery) + kPageWalk);
      bench.Js(kSettle);
    }));
  }
  if (bench.Js("return document.getElementById('a').style.backgroundColor") != "transparent") {
    std::fprintf(stderr, "the toggle did not clear: the press was not measured\n");
  }
  double pressMs = Median(press), pageJsMs = Median(pageJs);
  std::printf("clearing_press     %8.2f ms  (message, query in design mode, colour check, walk)\n",
              pressMs);
  std::printf("page_js_press      %8.2f ms  (query in design mode, then the walk)\n", pageJsMs);
  std::printf("press ratio        %8.3f\n", pressMs / pageJsMs);

  // Extra: the second press with the whole body selected and yellow throughout, where the check
  // that the colour holds throughout reads every piece of selected text.
  std::vector<double> wholePress;
  for (int i = 0; i < 3; ++i) {
    bench.Js(kPaintAllAndSelectAll);
    wholePress.push_back(Milliseconds([&] {
      bool done = false;
      process.ToggleBackColor([&](stashwell::page::Status) { done = true; });
      RunUntil([&] { return done; });
      bench.Js(kSettle);
    }));
  }
  std::printf("clearing_press_all %8.2f ms  (the whole body selected, %s)\n", Median(wholePress),
              bench.Js(kClearedCount) == kAllCleared ? "cleared" : "NOT cleared");

  std::printf("goal snapshot_text_vs_outerhtml %.3f 1.5\n", savedMs / bareMs);
  std::printf("goal clearing_walk_vs_page_js %.3f 2.0\n", addOnWalkMs / pageWalkMs);
  return 0;
}
