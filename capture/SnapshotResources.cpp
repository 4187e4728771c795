#include "capture/SnapshotResources.h"

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/BackgroundWork.h"
#include "capture/ResourceTable.h"
#include "capture/ResourceTokens.h"
#include "capture/SnapshotAssembly.h"
#include "capture/StylesheetText.h"
#include "capture/ViewResources.h"

namespace stashwell::capture {
namespace {

// An imported sheet inside an imported sheet... no deeper than this.
constexpr int kMaxImportDepth = 16;

struct Job {
  page::SavedText saved;  // its text is the stream's source
  ResourceLimits limits;
  std::function<void(page::SavedText, ResourceCounts)> done;
  WebKitWebView* view = nullptr;  // a reference of our own
  ResourceTable table;
  std::unique_ptr<SnapshotAssembly> assembly;
  size_t pending = 0;
  size_t preparedBytes = 0;  // of the resources made ready as they arrived
  int rounds = 0;            // of loads after the first
  bool finished = false;
  bool filesAllowed = false;  // only a local page may take local files in
  guint timer = 0;
  GCancellable* cancel = g_cancellable_new();
  ~Job() {
    g_object_unref(cancel);
    if (view != nullptr) g_object_unref(view);
  }
};
using JobPtr = std::shared_ptr<Job>;

struct Pending {
  JobPtr job;
  size_t index;
};

void RoundDone(const JobPtr& job);
void PrepareOffMainLoop(const JobPtr& job, size_t index);

// One resource asked for has answered and is ready, or will not be.
void Answered(const JobPtr& job) {
  if (job->finished) return;
  job->assembly->Advance(job->table);
  if (--job->pending == 0) RoundDone(job);
}

void Settle(const JobPtr& job, size_t index, std::optional<Loaded> loaded) {
  if (job->finished) return;
  Resource& resource = job->table.resources[index];
  resource.loaded = std::move(loaded);
  resource.settled = true;
  PrepareOffMainLoop(job, index);
}

// The charset a Content-Type header names, "" when none.
std::string CharsetOf(SoupMessageHeaders* headers) {
  if (headers == nullptr) return {};
  GHashTable* params = nullptr;
  soup_message_headers_get_content_type(headers, &params);
  std::string charset;
  if (params != nullptr) {
    const char* value = static_cast<const char*>(g_hash_table_lookup(params, "charset"));
    if (value != nullptr) charset = value;
    g_hash_table_destroy(params);
  }
  return charset;
}

bool HasScheme(const std::string& address, const char* scheme) {
  return g_str_has_prefix(address.c_str(), scheme);
}

SoupSession* Session() {
  static SoupSession* session = soup_session_new_with_options("timeout", 10, nullptr);
  return session;
}

void Fetch(const JobPtr& job, size_t index) {
  const std::string& address = job->table.resources[index].address;
  SoupMessage* message = soup_message_new("GET", address.c_str());
  if (message == nullptr) return Settle(job, index, std::nullopt);
  soup_session_send_and_read_async(
      Session(), message, G_PRIORITY_DEFAULT, job->cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        SoupMessage* msg = soup_session_get_async_result_message(SOUP_SESSION(source), result);
        GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
        std::optional<Loaded> loaded;
        const guint status = msg != nullptr ? soup_message_get_status(msg) : 0;
        if (bytes != nullptr && status >= 200 && status < 300) {
          SoupMessageHeaders* headers = soup_message_get_response_headers(msg);
          const char* type = soup_message_headers_get_content_type(headers, nullptr);
          loaded = Loaded{type != nullptr ? type : "", CharsetOf(headers), Bytes(bytes)};
        } else if (bytes != nullptr) {
          g_bytes_unref(bytes);
        }
        Settle(pending->job, pending->index, std::move(loaded));
      },
      new Pending{job, index});
  g_object_unref(message);
}

void ReadFile(const JobPtr& job, size_t index) {
  GFile* file = g_file_new_for_uri(job->table.resources[index].address.c_str());
  g_file_load_contents_async(
      file, job->cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        char* contents = nullptr;
        gsize size = 0;
        std::optional<Loaded> loaded;
        if (g_file_load_contents_finish(G_FILE(source), result, &contents, &size, nullptr,
                                        nullptr)) {
          gboolean uncertain = FALSE;
          char* type = g_content_type_guess(g_file_peek_path(G_FILE(source)),
                                            reinterpret_cast<const guchar*>(contents), size,
                                            &uncertain);
          char* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
          loaded = Loaded{mime != nullptr ? mime : "", {}, Bytes(g_bytes_new_take(contents, size))};
          g_free(mime);
          g_free(type);
        }
        Settle(pending->job, pending->index, std::move(loaded));
      },
      new Pending{job, index});
  g_object_unref(file);
}

// Anything the view did not load (or can no longer give) is fetched, or read when it is a file
// and the page itself is one.
void LoadElsewhere(const JobPtr& job, size_t index) {
  const std::string& address = job->table.resources[index].address;
  if (HasScheme(address, "http://") || HasScheme(address, "https://")) return Fetch(job, index);
  if (job->filesAllowed && HasScheme(address, "file:")) return ReadFile(job, index);
  Settle(job, index, std::nullopt);
}

// What the view gave for `resource`: its bytes (owned; null when it had none).
void FromView(const JobPtr& job, size_t index, WebKitWebResource* resource, GBytes* bytes) {
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  const guint status = response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
  const char* type = response != nullptr ? webkit_uri_response_get_mime_type(response) : nullptr;
  // An error page the server sent in place of an image is no image.
  const bool failed = status >= 400 || bytes == nullptr;
  std::optional<Loaded> loaded;
  if (!failed)
    loaded = Loaded{type != nullptr ? type : "",
                    CharsetOf(response != nullptr ? webkit_uri_response_get_http_headers(response)
                                                  : nullptr),
                    Bytes(bytes)};
  else if (bytes != nullptr)
    g_bytes_unref(bytes);
  if (job->finished) return;
  if (loaded || status >= 400) return Settle(job, index, std::move(loaded));
  LoadElsewhere(job, index);
}

void LoadFromView(const JobPtr& job, size_t index, WebKitWebResource* resource) {
  webkit_web_resource_get_data(
      resource, job->cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        gsize size = 0;
        guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result,
                                                            &size, nullptr);
        FromView(pending->job, pending->index, WEBKIT_WEB_RESOURCE(source),
                 bytes != nullptr ? g_bytes_new_take(bytes, size) : nullptr);
      },
      new Pending{job, index});
}

// A sheet's text and references, found once. Any thread.
Sheet SheetOf(const Loaded& loaded, const std::string& address) {
  Sheet sheet;
  sheet.text = StylesheetAsUtf8(loaded.bytes.view(), loaded.charset);
  sheet.references = FindCssReferences(sheet.text, address);
  return sheet;
}

// Takes a read sheet in: the resources it refers to are named (and asked for in the next round).
void AdoptSheet(Job& job, size_t index, Sheet sheet) {
  sheet.at.resize(sheet.references.size());
  for (size_t k = 0; k < sheet.references.size(); ++k) {
    const CssReference& reference = sheet.references[k];
    const size_t at = job.table.IndexOf(reference.address, page::kMaxResources);
    sheet.at[k] = at;
    if (at == std::string::npos) continue;
    Resource& referred = job.table.resources[at];
    (reference.kind == CssReference::kImport ? referred.sheet : referred.data) = true;
  }
  job.table.resources[index].read = std::make_shared<const Sheet>(std::move(sheet));
}

// A resource that arrived is made ready on a worker thread while the others are still on their
// way: its data: address, its text and references as a sheet. What would take the resources made
// ready past the snapshot's limit is left for the end, which decides what is kept.
void PrepareOffMainLoop(const JobPtr& job, size_t index) {
  Resource& resource = job->table.resources[index];
  const std::optional<Loaded>& loaded = resource.loaded;
  if (!loaded || !(resource.data || resource.sheet) ||
      loaded->bytes.size() > job->limits.maxBytes - job->preparedBytes)
    return Answered(job);
  job->preparedBytes += loaded->bytes.size();
  resource.preparing = true;
  if (resource.data) resource.slot = std::make_shared<UnitsSlot>();
  auto sheet = std::make_shared<std::optional<Sheet>>();
  RunOffMainLoop(
      [sheet, slot = resource.slot, loaded = *loaded, address = resource.address,
       asSheet = resource.sheet] {
        if (slot)
          slot->Fill(std::make_shared<const std::string>(
              DataAddressUnits(loaded.mimeType, loaded.bytes.view())));
        if (asSheet) *sheet = SheetOf(loaded, address);
      },
      [job, index, sheet] {
        if (job->finished) return;
        Resource& ready = job->table.resources[index];
        ready.preparing = false;
        if (ready.fate != Resource::Fate::kOverLimit && *sheet && !ready.read)
          AdoptSheet(*job, index, std::move(**sheet));
        Answered(job);
      });
}

// Reads the sheets that arrived but were not read yet (the ones past what was made ready as it
// arrived, or used as a sheet only since); true when some used resource has not been asked for.
bool ReadNewSheets(Job& job) {
  for (size_t i = 0; i < job.table.resources.size(); ++i) {
    const Resource& resource = job.table.resources[i];
    if (resource.sheet && resource.loaded && !resource.read && !resource.preparing)
      AdoptSheet(job, i, SheetOf(*resource.loaded, resource.address));
  }
  for (const Resource& resource : job.table.resources) {
    if (!resource.asked && (resource.data || resource.sheet)) return true;
  }
  return false;
}

// Asks for every used resource not asked for yet, all at once: the engine and the site answer
// them side by side.
void StartLoads(const JobPtr& job) {
  ++job->pending;  // none of them may end the round before all are asked for
  for (size_t i = 0; i < job->table.resources.size() && !job->finished; ++i) {
    Resource& resource = job->table.resources[i];
    if (resource.asked || !(resource.data || resource.sheet)) continue;
    resource.asked = true;
    ++job->pending;
    WebKitWebResource* loaded = FindViewResource(job->view, resource.address);
    if (loaded != nullptr)
      LoadFromView(job, i, loaded);
    else
      LoadElsewhere(job, i);
  }
  if (!job->finished && --job->pending == 0) RoundDone(job);
}

void Finish(const JobPtr& job);

// Every resource asked for has answered: the sheets among them may ask for more (their images,
// fonts and imports), else the snapshot is complete.
void RoundDone(const JobPtr& job) {
  if (job->finished) return;
  // Sheets import sheets no deeper than they are written in.
  if (ReadNewSheets(*job) && ++job->rounds <= kMaxImportDepth) return StartLoads(job);
  Finish(job);
}

// The end, when every round is done or the time is up: the sheets kept inside that have not been
// read yet (still on a worker when the time ran out) are read off the main loop, then the rest of
// the body goes.
void Finish(const JobPtr& job) {
  if (job->finished) return;
  job->finished = true;
  if (job->timer != 0) g_source_remove(job->timer);
  job->timer = 0;
  g_cancellable_cancel(job->cancel);
  struct Unread {
    size_t index;
    Loaded loaded;
    std::string address;
    std::optional<Sheet> sheet;
  };
  auto unread = std::make_shared<std::vector<Unread>>();
  for (size_t i = 0; i < job->table.resources.size(); ++i) {
    const Resource& resource = job->table.resources[i];
    if (resource.sheet && resource.loaded && !resource.read)
      unread->push_back({i, *resource.loaded, resource.address, std::nullopt});
  }
  auto end = [job, unread] {
    for (Unread& sheet : *unread) AdoptSheet(*job, sheet.index, std::move(*sheet.sheet));
    job->assembly->Finish(job->table);
    job->saved.nonce.clear();
    job->saved.resources.clear();
    if (job->done) job->done(std::move(job->saved), job->assembly->counts());
  };
  if (unread->empty()) return end();
  RunOffMainLoop(
      [unread] {
        for (Unread& sheet : *unread) sheet.sheet = SheetOf(sheet.loaded, sheet.address);
      },
      end);
}

// Once the text's tokens are known: which resources it uses, and the loads.
void Start(const JobPtr& job, std::shared_ptr<BodyStream> stream, std::vector<TokenUse> tokens) {
  ResourceTable& table = job->table;
  table.resources.resize(job->saved.resources.size());
  for (size_t i = 0; i < table.resources.size(); ++i) {
    table.resources[i].address = job->saved.resources[i];
    table.indexOf.emplace(job->saved.resources[i], i);
  }
  for (const TokenUse& use : tokens) {
    if (use.index >= table.resources.size()) continue;
    (use.sheet ? table.resources[use.index].sheet : table.resources[use.index].data) = true;
  }
  const ResourceLimits& limits = job->limits;
  job->assembly = std::make_unique<SnapshotAssembly>(std::move(stream), std::move(tokens),
                                                     limits.maxBytes);
  job->assembly->Advance(table);  // the text before the first token goes at once
  if (table.resources.empty() || limits.maxBytes == 0 || limits.budgetMs == 0) return Finish(job);
  job->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, limits.budgetMs,
      [](gpointer data) {
        JobPtr& j = *static_cast<JobPtr*>(data);
        j->timer = 0;
        Finish(j);
        return G_SOURCE_REMOVE;
      },
      new JobPtr(job), [](gpointer data) { delete static_cast<JobPtr*>(data); });
  StartLoads(job);
}

}  // namespace

void InlineResources(WebKitWebView* view, page::SavedText saved,
                     std::shared_ptr<BodyStream> stream, const ResourceLimits& limits,
                     std::function<void(page::SavedText, ResourceCounts)> done) {
  auto job = std::make_shared<Job>();
  job->limits = limits;
  job->done = std::move(done);
  job->view = view != nullptr ? WEBKIT_WEB_VIEW(g_object_ref(view)) : nullptr;
  job->filesAllowed = HasScheme(saved.href, "file:");
  job->saved = std::move(saved);
  // A text of tens of megabytes is looked through off the main loop.
  auto tokens = std::make_shared<std::vector<TokenUse>>();
  RunOffMainLoop([tokens, stream, nonce = job->saved.nonce] {
                   *tokens = FindResourceTokens(stream->source(), nonce);
                 },
                 [job, stream, tokens] { Start(job, stream, std::move(*tokens)); });
}

}  // namespace stashwell::capture
