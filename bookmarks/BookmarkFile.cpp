/*
 * Checks a bookmarks file's type and size, loads it, and picks a parser by content rather than by
 * file extension. Each failure comes back as a ParsedBookmarks whose error holds the reason, so
 * callers test ok() before they use the tree.
 */
#include "bookmarks/BookmarkFile.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include "bookmarks/ChromiumBookmarks.h"
#include "bookmarks/FirefoxPlaces.h"
#include "bookmarks/NetscapeBookmarks.h"

namespace stashwell::bookmarks {
namespace {

// Which Chromium-family browser a profile's file belongs to, from the folder it lies in.
std::string ChromiumSourceName(const std::string& path) {
  // The first entry found anywhere in the path wins, case-sensitively; a path that matches none is
  // called "Chromium" as well.
  const struct {
    const char* folder;
    const char* name;
  } known[] = {{"google-chrome", "Chrome"}, {"BraveSoftware", "Brave"},
               {"microsoft-edge", "Edge"},  {"chromium", "Chromium"}};
  for (const auto& entry : known)
    if (path.find(entry.folder) != std::string::npos) return entry.name;
  return "Chromium";
}

std::string BaseName(const std::string& path) {
  gchar* base = g_path_get_basename(path.c_str());
  // A file name may hold bytes that are not UTF-8; the display name is always valid UTF-8, fit for
  // a folder title.
  gchar* display = g_filename_display_name(base);
  std::string name(display);
  g_free(display);
  g_free(base);
  return name;
}

ParsedBookmarks Refused(std::string why) {
  ParsedBookmarks result;
  result.error = std::move(why);
  return result;
}

}  // namespace

std::string TodayText() {
  GDateTime* now = g_date_time_new_now_local();
  gchar* text = g_date_time_format(now, "%Y-%m-%d");
  std::string date(text);
  g_free(text);
  g_date_time_unref(now);
  return date;
}

ParsedBookmarks ReadBookmarkFile(const std::string& path, const std::string& date) {
  GStatBuf info;
  if (g_stat(path.c_str(), &info) != 0) return Refused("the file does not exist");
  // Reading a FIFO or a device could block or never end.
  if (!S_ISREG(info.st_mode)) return Refused("it is not a regular file");
  // Tested before the read, so that an oversized file is turned away without being loaded into
  // memory.
  if (static_cast<std::size_t>(info.st_size) > kMaxFileBytes)
    return Refused("the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MB");
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
    std::string why = error->message;
    g_error_free(error);
    return Refused(why);
  }
  // The view borrows `contents`, so g_free has to wait until the parser has returned; the Firefox
  // reader is given the path instead.
  std::string_view bytes(contents, length);
  ParsedBookmarks result;
  if (LooksLikeSqlite(bytes)) {
    result = ReadFirefoxPlaces(path, "Firefox bookmarks " + date);
  } else if (LooksLikeChromiumBookmarks(bytes)) {
    result = ParseChromiumBookmarks(bytes, ChromiumSourceName(path) + " bookmarks " + date);
  } else if (LooksLikeNetscapeBookmarks(bytes)) {
    result = ParseNetscapeBookmarks(bytes, "Bookmarks from " + BaseName(path) + " " + date);
  } else {
    result = Refused(
        "it is neither a bookmarks HTML file, a Firefox places.sqlite nor a Chromium-family "
        "Bookmarks file");
  }
  g_free(contents);
  return result;
}

}  // namespace stashwell::bookmarks
