/*
 * Answers requests for the note box images from a GResource. RegisterNoteImageScheme sets
 * OnRequest as the handler, which takes the name from the path, checks it against the list and
 * finishes the request with either the image's bytes or an error.
 */
#include "markup/NoteImageScheme.h"

#include <gio/gio.h>

#include <string>

#include "markup/NoteBoxMarkup.h"

extern "C" GResource* stashwell_notes_get_resource(void);

namespace stashwell {
namespace {

// Of the listed images only annotation-hidden.gif is a GIF; the others are PNG.
const char* ContentType(const std::string& name) {
  return g_str_has_suffix(name.c_str(), ".gif") ? "image/gif" : "image/png";
}

// Only the four images, by exact name: a request cannot reach anything else.
bool IsNoteImage(const std::string& name) {
  for (const char* image : markup::kAnnotationImages) {
    if (name == image) return true;
  }
  return false;
}

void OnRequest(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request)
                         ? webkit_uri_scheme_request_get_path(request)
                         : "";
  // "/notes/" has seven characters, so "/notes/annotation-hide.png" gives "annotation-hide.png"; a
  // path without that prefix gives an empty name, which matches no image.
  std::string name = g_str_has_prefix(path.c_str(), "/notes/") ? path.substr(7) : std::string();
  g_autoptr(GBytes) bytes = nullptr;
  if (IsNoteImage(name)) {
    bytes = g_resource_lookup_data(stashwell_notes_get_resource(),
                                   ("/org/stashwell/notes/" + name).c_str(),
                                   G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  // An unlisted name and a failed lookup both end here, so a request is finished exactly once,
  // with an error or with data.
  if (bytes == nullptr) {
    g_autoptr(GError) error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such resource: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   ContentType(name));
}

}  // namespace

void RegisterNoteImageScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kResourceScheme, OnRequest, nullptr, nullptr);
  // Secure, so that https pages do not block the images as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kResourceScheme);
}

}  // namespace stashwell
