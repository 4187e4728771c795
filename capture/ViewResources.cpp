/*
 * Keeps, for each tracked web view, references to the resources of its current page and the reason
 * its last load failed. The record hangs on the view itself under a string key, so the lookups
 * need only the view, and the signal handlers get the same record as their data. Starting
 * resources are appended, a commit empties the list down to the new main resource, and a failure
 * is kept until a later load shows that it no longer applies.
 */
#include "capture/ViewResources.h"

#include <vector>

#include "platform/dom/GObjectPtr.h"

namespace stashwell::capture {
namespace {

constexpr char kTrackerKey[] = "stashwell-view-resources";
// A page that keeps loading (a ticker, a video) must not grow this without end.
constexpr size_t kMaxTracked = 20000;

struct Tracker {
  std::vector<dom::GObjectPtr<WebKitWebResource>> resources;
  std::string failure;
  std::string failedUri;  // the engine's error page for it commits under the same address
};

Tracker* TrackerOf(WebKitWebView* view) {
  return view == nullptr ? nullptr
                         : static_cast<Tracker*>(g_object_get_data(G_OBJECT(view), kTrackerKey));
}

void OnResourceStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                       gpointer data) {
  auto* tracker = static_cast<Tracker*>(data);
  // At 20000 entries the oldest 10000 go at once, leaving 10001 after the append, so the costly
  // shift of the vector comes once in 10000 resources and not on each one.
  if (tracker->resources.size() >= kMaxTracked)
    tracker->resources.erase(tracker->resources.begin(),
                             tracker->resources.begin() + kMaxTracked / 2);
  tracker->resources.push_back(dom::GObjectPtr<WebKitWebResource>::Ref(resource));
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* tracker = static_cast<Tracker*>(data);
  // A new load that starts is no longer the failed one.
  if (event == WEBKIT_LOAD_STARTED && tracker->failedUri.empty()) tracker->failure.clear();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new page: only its main resource (reported before the commit) belongs to it so far.
  WebKitWebResource* main = webkit_web_view_get_main_resource(view);
  tracker->resources.clear();
  if (main != nullptr) tracker->resources.push_back(dom::GObjectPtr<WebKitWebResource>::Ref(main));
  const char* uri = webkit_web_view_get_uri(view);
  // After a failure at some address, the error page commits under that address and the reason
  // stays; a commit of another address drops it. Clearing failedUri next lets a later reload of
  // the same address drop the reason when it starts.
  if (uri == nullptr || tracker->failedUri != uri) tracker->failure.clear();
  tracker->failedUri.clear();
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  auto* tracker = static_cast<Tracker*>(data);
  tracker->failure = error != nullptr ? error->message : "unknown error";
  tracker->failedUri = uri != nullptr ? uri : "";
  // FALSE lets the engine go on to its own error page, whose commit OnLoadChanged expects.
  return FALSE;
}

}  // namespace

void TrackViewResources(WebKitWebView* view) {
  // Tracking twice would free the first tracker while its handlers still point to it.
  if (view == nullptr || TrackerOf(view) != nullptr) return;
  auto* tracker = new Tracker();
  g_object_set_data_full(G_OBJECT(view), kTrackerKey, tracker,
                         [](gpointer data) { delete static_cast<Tracker*>(data); });
  g_signal_connect(view, "resource-load-started", G_CALLBACK(OnResourceStarted), tracker);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), tracker);
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), tracker);
}

WebKitWebResource* FindViewResource(WebKitWebView* view, const std::string& address) {
  Tracker* tracker = TrackerOf(view);
  if (tracker == nullptr) return nullptr;
  // Addresses are read from the resources now, not stored at their start, because a redirect
  // changes them.
  for (auto it = tracker->resources.rbegin(); it != tracker->resources.rend(); ++it) {
    const char* uri = webkit_web_resource_get_uri(it->get());
    if (uri != nullptr && address == uri) return it->get();
  }
  return nullptr;
}

std::string ViewLoadFailure(WebKitWebView* view) {
  Tracker* tracker = TrackerOf(view);
  return tracker != nullptr ? tracker->failure : std::string();
}

}  // namespace stashwell::capture
