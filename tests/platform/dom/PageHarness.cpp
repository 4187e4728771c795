/*
 * Drives one real WebKit view and a small local HTTP server, and turns their asynchronous answers
 * into calls that wait. A test usually puts a page into the server's map, loads its address and
 * then runs scripts in it. Every wait goes through RunUntil, which turns the default main loop.
 * The server's handler, the load signal and the script callbacks run inside those turns, so the
 * state they share with the waiting code needs no lock.
 */
#include "tests/platform/dom/PageHarness.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <glib/gstdio.h>

#include <cstdlib>
#include <memory>

#include "markup/NoteImageScheme.h"

namespace stashwell::test {

struct PageHarness::Server {
  SoupServer* soup = nullptr;
  std::string base;                                                  // "http://127.0.0.1:PORT"
  std::map<std::string, std::pair<std::string, std::string>> files;  // path -> (type, body)
};

namespace {

// Looks the path up exactly as it was served. The query arrives as a separate argument and is
// ignored, so "/a.html?x=1" gets the body stored for "/a.html".
void OnServerRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer data) {
  auto* files = static_cast<std::map<std::string, std::pair<std::string, std::string>>*>(data);
  auto found = files->find(path);
  if (found == files->end()) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  soup_server_message_set_status(message, 200, nullptr);
  // The response takes its own copy, because Serve may replace the stored body while this one is
  // still being sent.
  soup_server_message_set_response(message, found->second.first.c_str(), SOUP_MEMORY_COPY,
                                   found->second.second.data(), found->second.second.size());
}

// Kept outside the class because an atexit function receives no argument. It exists before the
// handler is registered, so it is destroyed only after the handler has run.
std::string g_extensionDir;
void RemoveExtensionDir() {
  if (g_extensionDir.empty()) return;
  std::string so = g_extensionDir + "/stashwell-page.so";
  // The module goes first, since a folder can be removed only when it is empty.
  g_remove(so.c_str());
  g_rmdir(g_extensionDir.c_str());
}

}  // namespace

PageHarness& PageHarness::Get() {
  static PageHarness* harness = new PageHarness();  // lives until the process ends
  return *harness;
}

PageHarness::PageHarness() {
  // Must come before gtk_init to take effect. The final 0 keeps a value that is already set in the
  // environment.
  setenv("GTK_A11Y", "none", 0);
  gtk_init();
  // A folder that holds only the page-side module, reachable inside the web process sandbox.
  gchar* dir = g_dir_make_tmp("stashwell-page-XXXXXX", nullptr);
  extensionDir_ = dir;
  g_free(dir);
  g_extensionDir = extensionDir_;
  atexit(RemoveExtensionDir);
  GFile* from = g_file_new_for_path(STASHWELL_PAGE_MODULE);
  GFile* to = g_file_new_for_path((extensionDir_ + "/stashwell-page.so").c_str());
  GError* error = nullptr;
  if (!g_file_copy(from, to, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, &error)) {
    ADD_FAILURE() << "cannot copy the page module: " << error->message;
    g_error_free(error);
  }
  g_object_unref(from);
  g_object_unref(to);

  context_ = webkit_web_context_new();
  // The module folder and its sandbox entry are set before the view exists, because a web process
  // takes them over when it is launched.
  webkit_web_context_set_web_process_extensions_directory(context_, extensionDir_.c_str());
  webkit_web_context_add_path_to_sandbox(context_, extensionDir_.c_str(), TRUE);
  RegisterNoteImageScheme(context_);
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "network-session", session, nullptr));
  g_object_unref(session);
  // A new widget has a floating reference; sinking it gives the harness one of its own, apart from
  // the one the window takes.
  g_object_ref_sink(view_);
  window_ = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
  gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
  // The window stays hidden unless a test on a display of its own shows it: test processes run
  // side by side on one display, where shown windows would overlap and take each other's focus.
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // WebKit reports this event after a failed load too, so a wait ends either
                     // way and does not prove that the page arrived.
                     if (event == WEBKIT_LOAD_FINISHED)
                       static_cast<PageHarness*>(self)->loading_ = false;
                   }),
                   this);

  server_ = new Server();
  server_->soup = soup_server_new(nullptr, nullptr);
  // The handler gets the address of the map itself, so pages added later are found, and the Server
  // must stay in place while it listens.
  soup_server_add_handler(server_->soup, nullptr, OnServerRequest, &server_->files, nullptr);
  // Port 0 lets the system pick a free port, so test processes running side by side do not
  // collide. The port chosen is read back below.
  if (!soup_server_listen_local(server_->soup, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    ADD_FAILURE() << "cannot start the test server: " << error->message;
    g_error_free(error);
  }
  GSList* uris = soup_server_get_uris(server_->soup);
  if (uris != nullptr) {
    GUri* uri = static_cast<GUri*>(uris->data);
    server_->base = "http://127.0.0.1:" + std::to_string(g_uri_get_port(uri));
  }
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

bool PageHarness::Show() {
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  // Presenting only requests the window; it becomes mapped while the main loop runs.
  return RunUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(view_)) != FALSE; });
}

std::string PageHarness::Serve(const std::string& path, const std::string& body,
                               const std::string& type) {
  server_->files[path] = {type, body};
  return ServerUrl(path);
}

std::string PageHarness::ServerUrl(const std::string& path) const { return server_->base + path; }

// The condition is tested before the clock, so one that already holds succeeds without turning the
// loop. The limit is converted to microseconds: 8000 ms become 8,000,000.
bool PageHarness::RunUntil(const std::function<bool()>& done, int timeoutMs) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    // Does not block, so the deadline is still checked when no event comes. The short sleep below
    // keeps an idle wait from using a full core.
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

bool PageHarness::WaitForComplete() {
  if (!RunUntil([this] { return !loading_; })) return false;
  // Eval waits in a nested RunUntil with a limit of its own, so one stuck script can stretch this
  // wait beyond the outer limit.
  return RunUntil([this] { return Eval("return document.readyState").value_or("") == "complete"; });
}

bool PageHarness::Load(const std::string& uri) {
  // Set before the load starts, so that only a finish event arriving afterwards can end the wait.
  loading_ = true;
  webkit_web_view_load_uri(view_, uri.c_str());
  return WaitForComplete();
}

bool PageHarness::LoadHtml(const std::string& html, const std::string& baseUri) {
  loading_ = true;
  webkit_web_view_load_html(view_, html.c_str(), baseUri.c_str());
  return WaitForComplete();
}

std::optional<std::string> PageHarness::Eval(const std::string& script, bool mainWorld) {
  struct Result {
    bool done = false;
    std::optional<std::string> text;
  };
  auto* result = new Result();  // freed by whoever finishes last: the callback or the timeout
  // The script becomes the body of an inner function whose result is passed on: "return 1+1" runs
  // as "return (function(){return 1+1})();" and gives "2".
  std::string wrapped = "return (function(){" + script + "})();";
  webkit_web_view_call_async_javascript_function(
      view_, wrapped.c_str(), -1, nullptr, mainWorld ? nullptr : "stashwell-test", nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (value != nullptr) {
          // Converting undefined would give the word "undefined", so it is mapped to empty text
          // here.
          if (jsc_value_is_undefined(value)) {
            r->text = std::string();
          } else {
            gchar* text = jsc_value_to_string(value);
            r->text = text != nullptr ? text : "";
            g_free(text);
          }
          g_object_unref(value);
        } else {
          // The text stays unset, which tells the caller of an error, and done is still set below
          // so that a throwing script does not run into the timeout.
          g_error_free(error);
        }
        r->done = true;
      },
      result);
  if (!RunUntil([&] { return result->done; })) {
    ADD_FAILURE() << "script timed out: " << script;
    return std::nullopt;  // the late answer leaks one small struct rather than writing freed memory
  }
  std::optional<std::string> text = result->text;
  delete result;
  return text;
}

std::string PageHarness::Js(const std::string& script, bool mainWorld) {
  std::optional<std::string> text = Eval(script, mainWorld);
  // An expectation does not leave the function, so the test is marked as failed and goes on with
  // the placeholder text.
  EXPECT_TRUE(text.has_value()) << "script failed: " << script;
  return text.value_or("<error>");
}

page::Status PageHarness::Wait(
    const std::function<void(std::function<void(page::Status)>)>& start) {
  // Shared, so that an answer arriving after a timeout writes nowhere harmful.
  auto status = std::make_shared<std::optional<page::Status>>();
  start([status](page::Status s) { *status = s; });
  // The operation may answer before start returns, in which case this succeeds at once. A timeout
  // looks the same as an operation that itself reports kUnexpected.
  if (!RunUntil([&] { return status->has_value(); })) return page::kUnexpected;
  return **status;
}

}  // namespace stashwell::test
