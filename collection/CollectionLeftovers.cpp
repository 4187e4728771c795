#include "collection/CollectionLeftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/paths/LeftoverFiles.h"

namespace stashwell {
namespace {

bool IsWriterLeftoverName(const std::string& name) {
  return name == "stashwell.xml.rewrite" || IsTemporaryNameOf(name, "stashwell.xml") ||
         IsTemporaryNameOf(name, "stashwell.xml.rewrite");
}

}  // namespace

int RemoveCollectionWriterLeftovers(const std::string& directory) {
  const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  int removed = 0;
  // The writer lock (an flock on the folder itself, as CollectionWriterLock takes it), never
  // waited for: a live writer's files are its own, and the next start looks again.
  if (flock(dirFd, LOCK_EX | LOCK_NB) == 0) {
    if (DIR* dir = fdopendir(dup(dirFd))) {
      while (const dirent* entry = readdir(dir)) {
        if (IsWriterLeftoverName(entry->d_name) && RemoveAbandonedFile(dirFd, entry->d_name))
          ++removed;
      }
      closedir(dir);
    }
  }
  close(dirFd);  // and with it the writer lock
  return removed;
}

}  // namespace stashwell
