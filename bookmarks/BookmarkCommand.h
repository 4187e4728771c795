#pragma once
// `stashwell --import FILE` and `stashwell --export FILE [--folder KEY]`: run without a display,
// as a browser process of their own whose changes every open panel is told of. The browser's
// File menu runs the same commands (with --progress) and shows what they print.

#include <optional>
#include <string>
#include <vector>

namespace stashwell::bookmarks {

struct BookmarkRequest {
  bool importing = true;
  std::string file;       // made absolute
  std::string folderKey;  // export only; empty: the whole collection
  bool progress = false;  // print "progress DONE TOTAL" lines while importing
};

// Reads --import FILE, --export FILE, --folder KEY and --progress (also as --NAME=VALUE) from the
// arguments after argv[0]. nullopt when neither command is given; *error is set (and nullopt
// returned) for a malformed command line.
std::optional<BookmarkRequest> ParseBookmarkArguments(const std::vector<std::string>& args,
                                                      std::string* error);

// Carries the request out: the outcome on stdout, problems on stderr. 0 on success, 1 otherwise.
int RunBookmarkCommand(const BookmarkRequest& request);

}  // namespace stashwell::bookmarks
