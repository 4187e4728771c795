/*
 * Turns the command line into one import or export request and carries it out on the store from
 * GetCollectionStore. ParseBookmarkArguments accepts a single command per run and fills the
 * request; RunBookmarkCommand then starts panel notification, hands the request to the import or
 * export helper, and afterwards stops notification and releases the store whatever the status.
 * Both helpers print their own result and return the exit status.
 */
#include "bookmarks/BookmarkCommand.h"

#include <glib.h>

#include <cstdio>
#include <iostream>

#include "bookmarks/BookmarkExport.h"
#include "bookmarks/BookmarkFile.h"
#include "bookmarks/BookmarkImport.h"
#include "browser/PanelNotification.h"
#include "collection/CollectionStore.h"

namespace stashwell::bookmarks {
namespace {

// A relative path is resolved against the current directory; the file need not exist, as an export
// may create it.
std::string Absolute(const std::string& path) {
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  std::string result(absolute);
  g_free(absolute);
  return result;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; advances `i` past it.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, size_t& i,
                                       const std::string& name, std::string* error) {
  const std::string& arg = args[i];
  // nullopt means either another option or a missing value; only the second sets *error, which
  // ends the caller's loop.
  if (arg == name) {
    if (i + 1 == args.size()) {
      *error = name + " needs a value";
      return std::nullopt;
    }
    return args[++i];
  }
  // The "=" in the prefix keeps longer names from matching: "--export=a.html" skips 8 + 1
  // characters and gives "a.html".
  if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
  return std::nullopt;
}

int RunImport(const BookmarkRequest& request) {
  ParsedBookmarks parsed = ReadBookmarkFile(request.file, TodayText());
  if (!parsed.ok()) {
    std::cerr << "stashwell: nothing was imported from \"" << request.file << "\": " << parsed.error
              << "\n";
    return 1;
  }
  ImportProgress progress;
  if (request.progress) {
    progress = [](std::size_t done, std::size_t total) {
      std::printf("progress %zu %zu\n", done, total);
      // Into a pipe stdout is block-buffered, so without the flush these lines would arrive late
      // and in bulk.
      std::fflush(stdout);
    };
    // The file is read: from here on a window can show how far the import is.
    const TreeCounts counts = CountBelow(parsed.top);
    // The 1 is the top folder itself, so the total agrees with the import's own: 2 folders and 5
    // links below it print "progress 0 8".
    progress(0, counts.folders + counts.links + 1);
  }
  ImportOutcome outcome = ImportIntoCollection(GetCollectionStore(), parsed, progress);
  if (!outcome.ok()) {
    std::cerr << "stashwell: " << DescribeOutcome(outcome);
    return 1;
  }
  std::cout << "Imported into \"" << parsed.top.title << "\".\n" << DescribeOutcome(outcome);
  return 0;
}

int RunExport(const BookmarkRequest& request) {
  std::string error = ExportBookmarks(GetCollectionStore(), request.folderKey, request.file);
  if (!error.empty()) {
    std::cerr << "stashwell: nothing was exported to \"" << request.file << "\": " << error << "\n";
    return 1;
  }
  std::cout << "Exported to \"" << request.file << "\".\n";
  return 0;
}

}  // namespace

std::optional<BookmarkRequest> ParseBookmarkArguments(const std::vector<std::string>& args,
                                                      std::string* error) {
  std::optional<std::string> importFile, exportFile, folder;
  bool progress = false;
  // *error must be empty on entry, or no argument is read. Unknown arguments are passed over, and
  // a repeated option keeps its last value.
  for (size_t i = 0; i < args.size() && error->empty(); ++i) {
    if (auto value = OptionValue(args, i, "--import", error)) {
      importFile = value;
    } else if (auto exported = OptionValue(args, i, "--export", error)) {
      exportFile = exported;
    } else if (auto key = OptionValue(args, i, "--folder", error)) {
      folder = key;
    } else if (args[i] == "--progress") {
      progress = true;
    }
  }
  if (!error->empty()) return std::nullopt;
  if (!importFile && !exportFile) {
    if (folder) *error = "--folder goes with --export";
    return std::nullopt;
  }
  if (importFile && exportFile) {
    *error = "--import and --export exclude each other";
    return std::nullopt;
  }
  if (importFile && folder) {
    *error = "--folder goes with --export";
    return std::nullopt;
  }
  BookmarkRequest request;
  request.importing = importFile.has_value();
  request.file = Absolute(importFile ? *importFile : *exportFile);
  request.folderKey = folder.value_or("");
  request.progress = progress;
  return request;
}

int RunBookmarkCommand(const BookmarkRequest& request) {
  std::string error;
  if (!StartPanelNotification(&error))
    std::cerr << "stashwell: open panels are not told of this change: " << error << "\n";
  // An import may send its changes through BroadcastPanelNoticeBatch, so notification stays up
  // until the command is done.
  int status = request.importing ? RunImport(request) : RunExport(request);
  StopPanelNotification();
  ReleaseCollectionStore();
  return status;
}

}  // namespace stashwell::bookmarks
