#include "capture/SnapshotResources.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/BackgroundWork.h"
#include "capture/ResourceTokens.h"
#include "capture/StylesheetText.h"
#include "capture/ViewResources.h"

namespace stashwell::capture {
namespace {

// An imported sheet inside an imported sheet... no deeper than this.
constexpr int kMaxImportDepth = 16;

struct Loaded {
  std::string mimeType;
  std::string charset;  // of a text response, when it names one
  std::string bytes;
};

// A stylesheet's text and what it refers to, found once.
struct Sheet {
  std::string text;
  std::vector<CssReference> references;
};

// How the snapshot uses one resource.
struct Use {
  bool data = false;   // as a data: address (images, fonts, sheets kept as links)
  bool sheet = false;  // as the text of a style element, or of an import written in
  bool asked = false;  // its bytes have been asked for
};

struct Job {
  page::SavedText saved;
  ResourceLimits limits;
  std::function<void(page::SavedText, ResourceCounts)> done;
  WebKitWebView* view = nullptr;  // a reference of our own
  std::vector<std::optional<Loaded>> loaded;
  std::vector<std::optional<std::string>> dataAddresses;  // made as each resource arrives
  std::vector<Use> uses;
  std::unordered_map<std::string, size_t> indexOf;
  std::map<size_t, Sheet> sheets;  // by resource index
  size_t pending = 0;
  int rounds = 0;  // of loads after the first
  bool finished = false;
  bool filesAllowed = false;  // only a local page may take local files in
  guint timer = 0;
  ResourceCounts counts;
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
void Prepare(Job& job, size_t index);

void Settle(const JobPtr& job, size_t index, std::optional<Loaded> loaded) {
  if (job->finished) return;
  job->loaded[index] = std::move(loaded);
  Prepare(*job, index);
  if (--job->pending == 0) RoundDone(job);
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
  const std::string& address = job->saved.resources[index];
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
          gsize size = 0;
          const char* body = static_cast<const char*>(g_bytes_get_data(bytes, &size));
          SoupMessageHeaders* headers = soup_message_get_response_headers(msg);
          const char* type = soup_message_headers_get_content_type(headers, nullptr);
          loaded = Loaded{type != nullptr ? type : "", CharsetOf(headers),
                          std::string(body != nullptr ? body : "", size)};
        }
        if (bytes != nullptr) g_bytes_unref(bytes);
        Settle(pending->job, pending->index, std::move(loaded));
      },
      new Pending{job, index});
  g_object_unref(message);
}

void ReadFile(const JobPtr& job, size_t index) {
  GFile* file = g_file_new_for_uri(job->saved.resources[index].c_str());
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
          loaded = Loaded{mime != nullptr ? mime : "", {}, std::string(contents, size)};
          g_free(mime);
          g_free(type);
          g_free(contents);
        }
        Settle(pending->job, pending->index, std::move(loaded));
      },
      new Pending{job, index});
  g_object_unref(file);
}

// Anything the view did not load (or can no longer give) is fetched, or read when it is a file
// and the page itself is one.
void LoadElsewhere(const JobPtr& job, size_t index) {
  const std::string& address = job->saved.resources[index];
  if (HasScheme(address, "http://") || HasScheme(address, "https://")) return Fetch(job, index);
  if (job->filesAllowed && HasScheme(address, "file:")) return ReadFile(job, index);
  Settle(job, index, std::nullopt);
}

void LoadFromView(const JobPtr& job, size_t index, WebKitWebResource* resource) {
  webkit_web_resource_get_data(
      resource, job->cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        auto* res = WEBKIT_WEB_RESOURCE(source);
        gsize size = 0;
        guchar* bytes = webkit_web_resource_get_data_finish(res, result, &size, nullptr);
        WebKitURIResponse* response = webkit_web_resource_get_response(res);
        const guint status = response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
        const char* type = response != nullptr ? webkit_uri_response_get_mime_type(response) : nullptr;
        // An error page the server sent in place of an image is no image.
        const bool failed = status >= 400 || bytes == nullptr;
        std::optional<Loaded> loaded;
        if (!failed)
          loaded = Loaded{type != nullptr ? type : "",
                          CharsetOf(response != nullptr
                                        ? webkit_uri_response_get_http_headers(response)
                                        : nullptr),
                          std::string(reinterpret_cast<const char*>(bytes), size)};
        g_free(bytes);
        if (pending->job->finished) return;
        if (loaded || status >= 400) return Settle(pending->job, pending->index, std::move(loaded));
        LoadElsewhere(pending->job, pending->index);
      },
      new Pending{job, index});
}

// The index of `address` among the job's resources, added when new; npos past the limit.
size_t IndexOf(Job& job, const std::string& address) {
  auto found = job.indexOf.find(address);
  if (found != job.indexOf.end()) return found->second;
  if (job.saved.resources.size() >= page::kMaxResources) return std::string::npos;
  const size_t index = job.saved.resources.size();
  job.saved.resources.push_back(address);
  job.loaded.emplace_back();
  job.dataAddresses.emplace_back();
  job.uses.emplace_back();
  job.indexOf.emplace(address, index);
  return index;
}

// Decodes a loaded sheet and notes the resources it refers to.
void ReadSheet(Job& job, size_t index) {
  Sheet sheet;
  sheet.text = StylesheetAsUtf8(job.loaded[index]->bytes, job.loaded[index]->charset);
  sheet.references = FindCssReferences(sheet.text, job.saved.resources[index]);
  for (const CssReference& reference : sheet.references) {
    const size_t at = IndexOf(job, reference.address);
    if (at == std::string::npos) continue;
    (reference.kind == CssReference::kImport ? job.uses[at].sheet : job.uses[at].data) = true;
  }
  job.sheets.emplace(index, std::move(sheet));
}

// A resource that arrived is made ready while the others are still on their way: its data:
// address, its text and references as a sheet. Large ones are left to the worker thread, so that
// no one resource holds up the main loop for long.
constexpr size_t kPrepareOnArrivalBytes = size_t{1} << 20;
void Prepare(Job& job, size_t index) {
  const std::optional<Loaded>& loaded = job.loaded[index];
  if (!loaded || loaded->bytes.size() > kPrepareOnArrivalBytes) return;
  if (job.uses[index].data && !job.dataAddresses[index])
    job.dataAddresses[index] = DataAddress(loaded->mimeType, loaded->bytes);
  if (job.uses[index].sheet && job.sheets.count(index) == 0) ReadSheet(job, index);
}

// Reads the sheets that arrived but were not read yet (the large ones); true when some used
// resource has not been asked for yet.
bool ReadNewSheets(Job& job) {
  for (size_t i = 0; i < job.loaded.size(); ++i) {
    if (job.uses[i].sheet && job.loaded[i] && job.sheets.count(i) == 0) ReadSheet(job, i);
  }
  for (const Use& use : job.uses) {
    if (!use.asked && (use.data || use.sheet)) return true;
  }
  return false;
}

// Asks for every used resource not asked for yet, all at once: the engine and the site answer
// them side by side.
void StartLoads(const JobPtr& job) {
  ++job->pending;  // none of them may end the round before all are asked for
  for (size_t i = 0; i < job->uses.size() && !job->finished; ++i) {
    Use& use = job->uses[i];
    if (use.asked || !(use.data || use.sheet)) continue;
    use.asked = true;
    ++job->pending;
    WebKitWebResource* resource = FindViewResource(job->view, job->saved.resources[i]);
    if (resource != nullptr)
      LoadFromView(job, i, resource);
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

// The sheet's text with its url()s as data: addresses (or their absolute addresses) and its
// imports written in, each no more than once on the way down.
std::string SheetText(const Job& job, const std::vector<std::optional<std::string>>& inlined,
                      size_t index, std::vector<size_t>& chain) {
  const Sheet& sheet = job.sheets.at(index);
  std::string out;
  out.reserve(sheet.text.size());
  size_t from = 0;
  for (const CssReference& reference : sheet.references) {
    out.append(sheet.text, from, reference.begin - from);
    from = reference.end;
    auto found = job.indexOf.find(reference.address);
    const size_t at = found != job.indexOf.end() ? found->second : std::string::npos;
    if (reference.kind == CssReference::kUrl) {
      if (at != std::string::npos && inlined[at])
        out += "url(\"" + *inlined[at] + "\")";
      else
        out += "url(\"" + EscapeCssString(reference.address) + "\")";
      continue;
    }
    const bool writeIn = at != std::string::npos && job.sheets.count(at) != 0 &&
                         chain.size() < kMaxImportDepth &&
                         std::find(chain.begin(), chain.end(), at) == chain.end();
    if (writeIn) {
      chain.push_back(at);
      out += WrapImported(reference.conditions, SheetText(job, inlined, at, chain));
      chain.pop_back();
    } else {
      out += "@import url(\"" + EscapeCssString(reference.address) + "\")" +
             (reference.conditions.empty() ? "" : " " + reference.conditions) + ";";
    }
  }
  out.append(sheet.text, from);
  return out;
}

// Off the main loop: what fits within the limits is kept, the sheets written, the tokens filled.
void Complete(Job& job) {
  for (size_t i = 0; i < job.loaded.size(); ++i) {
    if (job.uses[i].sheet && job.loaded[i] && job.sheets.count(i) == 0) ReadSheet(job, i);
  }
  ResourceCounts& counts = job.counts;
  const size_t count = job.loaded.size();
  std::vector<std::optional<std::string>> inlined(count);
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    std::optional<Loaded>& loaded = job.loaded[i];
    if (!job.uses[i].data && !job.uses[i].sheet) continue;
    if (!loaded) {
      ++counts.missing;
      continue;
    }
    if (loaded->bytes.size() > job.limits.maxBytes - total) {
      ++counts.overLimit;
      loaded.reset();
      job.sheets.erase(i);
      continue;
    }
    total += loaded->bytes.size();
    if (job.dataAddresses[i])
      inlined[i] = std::move(job.dataAddresses[i]);
    else if (job.uses[i].data)
      inlined[i] = DataAddress(loaded->mimeType, loaded->bytes);
    loaded.reset();
    ++counts.inlined;
  }
  std::vector<std::optional<std::string>> sheets(count);
  for (const TokenUse& use : FindResourceTokens(job.saved.text, job.saved.nonce)) {
    if (!use.sheet || use.index >= count || sheets[use.index] || job.sheets.count(use.index) == 0)
      continue;
    std::vector<size_t> chain{use.index};
    sheets[use.index] = GuardStyleText(SheetText(job, inlined, use.index, chain));
  }
  job.saved.text = FillResourceTokens(job.saved.text, job.saved.nonce, job.saved.resources,
                                      inlined, sheets);
  job.saved.nonce.clear();
  job.saved.resources.clear();
  job.loaded.clear();
  job.dataAddresses.clear();
  job.sheets.clear();
}

void Finish(const JobPtr& job) {
  if (job->finished) return;
  job->finished = true;
  if (job->timer != 0) g_source_remove(job->timer);
  job->timer = 0;
  g_cancellable_cancel(job->cancel);
  RunOffMainLoop([job] { Complete(*job); },
                 [job] {
                   if (job->done) job->done(std::move(job->saved), job->counts);
                 });
}

}  // namespace

void InlineResources(WebKitWebView* view, page::SavedText saved, const ResourceLimits& limits,
                     std::function<void(page::SavedText, ResourceCounts)> done) {
  auto job = std::make_shared<Job>();
  job->limits = limits;
  job->done = std::move(done);
  job->view = view != nullptr ? WEBKIT_WEB_VIEW(g_object_ref(view)) : nullptr;
  job->filesAllowed = HasScheme(saved.href, "file:");
  job->saved = std::move(saved);
  const size_t count = job->saved.resources.size();
  job->loaded.resize(count);
  job->dataAddresses.resize(count);
  job->uses.resize(count);
  for (size_t i = 0; i < count; ++i) job->indexOf.emplace(job->saved.resources[i], i);
  if (count == 0 || limits.maxBytes == 0 || limits.budgetMs == 0) return Finish(job);
  for (const TokenUse& use : FindResourceTokens(job->saved.text, job->saved.nonce)) {
    if (use.index >= count) continue;
    (use.sheet ? job->uses[use.index].sheet : job->uses[use.index].data) = true;
  }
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

}  // namespace stashwell::capture
