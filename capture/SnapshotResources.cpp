#include "capture/SnapshotResources.h"

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/BackgroundWork.h"
#include "capture/ResourceTokens.h"
#include "capture/ViewResources.h"

namespace stashwell::capture {
namespace {

struct Loaded {
  std::string mimeType;
  std::string bytes;
};

struct Job {
  page::SavedText saved;
  ResourceLimits limits;
  std::function<void(page::SavedText, ResourceCounts)> done;
  std::vector<std::optional<Loaded>> loaded;
  size_t pending = 0;
  bool finished = false;
  bool filesAllowed = false;  // only a local page may take local files in
  guint timer = 0;
  ResourceCounts counts;
  GCancellable* cancel = g_cancellable_new();
  ~Job() { g_object_unref(cancel); }
};
using JobPtr = std::shared_ptr<Job>;

struct Pending {
  JobPtr job;
  size_t index;
};

void Finish(const JobPtr& job);

void Settle(const JobPtr& job, size_t index, std::optional<Loaded> loaded) {
  if (job->finished) return;
  job->loaded[index] = std::move(loaded);
  if (--job->pending == 0) Finish(job);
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
          const char* type = soup_message_headers_get_content_type(
              soup_message_get_response_headers(msg), nullptr);
          loaded = Loaded{type != nullptr ? type : "", std::string(body != nullptr ? body : "", size)};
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
          loaded = Loaded{mime != nullptr ? mime : "", std::string(contents, size)};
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
                          std::string(reinterpret_cast<const char*>(bytes), size)};
        g_free(bytes);
        if (pending->job->finished) return;
        if (loaded || status >= 400) return Settle(pending->job, pending->index, std::move(loaded));
        LoadElsewhere(pending->job, pending->index);
      },
      new Pending{job, index});
}

void Finish(const JobPtr& job) {
  if (job->finished) return;
  job->finished = true;
  if (job->timer != 0) g_source_remove(job->timer);
  job->timer = 0;
  g_cancellable_cancel(job->cancel);
  RunOffMainLoop(
      [job] {
        ResourceCounts& counts = job->counts;
        std::vector<std::optional<std::string>> inlined(job->loaded.size());
        size_t total = 0;
        for (size_t i = 0; i < job->loaded.size(); ++i) {
          std::optional<Loaded>& loaded = job->loaded[i];
          if (!loaded) {
            ++counts.missing;
            continue;
          }
          if (loaded->bytes.size() > job->limits.maxBytes - total) {
            ++counts.overLimit;
            loaded.reset();
            continue;
          }
          total += loaded->bytes.size();
          inlined[i] = DataAddress(loaded->mimeType, loaded->bytes);
          loaded.reset();
          ++counts.inlined;
        }
        job->saved.text =
            FillResourceTokens(job->saved.text, job->saved.nonce, job->saved.resources, inlined);
        job->saved.nonce.clear();
        job->saved.resources.clear();
        job->loaded.clear();
      },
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
  job->filesAllowed = HasScheme(saved.href, "file:");
  job->saved = std::move(saved);
  const size_t count = job->saved.resources.size();
  job->loaded.resize(count);
  if (count == 0 || limits.maxBytes == 0 || limits.budgetMs == 0) {
    job->pending = 0;
    return Finish(job);
  }
  job->pending = count;
  job->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, limits.budgetMs,
      [](gpointer data) {
        JobPtr& j = *static_cast<JobPtr*>(data);
        j->timer = 0;
        Finish(j);
        return G_SOURCE_REMOVE;
      },
      new JobPtr(job), [](gpointer data) { delete static_cast<JobPtr*>(data); });
  for (size_t i = 0; i < count && !job->finished; ++i) {
    WebKitWebResource* resource = FindViewResource(view, job->saved.resources[i]);
    if (resource != nullptr)
      LoadFromView(job, i, resource);
    else
      LoadElsewhere(job, i);
  }
}

}  // namespace stashwell::capture
