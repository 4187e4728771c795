#include "platform/desktop/FileManager.h"

#include <gio/gio.h>

#include <cstdio>
#include <memory>

namespace stashwell {
namespace {

// A file the file manager is asked to show, and what to do when nothing could show it.
struct FileManagerRequest {
  std::string path;
  std::string folderUri;
  std::function<void(const std::string& path)> failed;
};

// Opens the file's folder with its default handler; on failure says so on stderr and to `failed`.
void OpenFolderInstead(const FileManagerRequest& request) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(request.folderUri.c_str(), nullptr, &error)) return;
  g_message("no file manager could show %s: %s", request.path.c_str(),
            error != nullptr ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  if (request.failed) request.failed(request.path);
}

}  // namespace

// Shows the file selected in the desktop's file manager, or opens its folder when none answers.
void ShowInFileManager(const std::string& path,
                       std::function<void(const std::string& path)> failed) {
  auto request = std::make_unique<FileManagerRequest>(FileManagerRequest{path, {}, std::move(failed)});
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  g_autofree gchar* folder = g_path_get_dirname(path.c_str());
  g_autofree gchar* folderUri = g_filename_to_uri(folder, nullptr, nullptr);
  if (folderUri != nullptr) request->folderUri = folderUri;
  if (uri == nullptr || request->folderUri.empty()) {
    if (request->failed) request->failed(path);
    return;
  }
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    OpenFolderInstead(*request);
    return;
  }
  const gchar* uris[] = {uri, nullptr};
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<FileManagerRequest> pending(static_cast<FileManagerRequest*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) {
          g_variant_unref(reply);
          return;
        }
        g_error_free(error);
        OpenFolderInstead(*pending);
      },
      request.release());
}

}  // namespace stashwell
