/*
 * Picks out leftover temporary files by the shape of their name, then checks the opened file
 * itself before unlinking it through the folder's descriptor.
 */
#include "platform/paths/LeftoverFiles.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string_view>

namespace stashwell {

bool IsTemporaryNameOf(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + 7 || name.compare(0, base.size(), base) != 0 ||
      name[base.size()] != '.')
    return false;
  // For base "a.xml", "a.xml.k3TzQ9" passes, while "a.xml.backup" has six lower-case letters and
  // fails.
  bool notAWord = false;
  for (char c : std::string_view(name).substr(base.size() + 1)) {
    if (!g_ascii_isalnum(c)) return false;
    notAWord = notAWord || !g_ascii_islower(c);
  }
  return notAWord;
}

bool RemoveAbandonedFile(int dirFd, const char* name) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO under this name from stalling
  // the open.
  const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool removed = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 07777) == 0600 && std::time(nullptr) - st.st_mtim.tv_sec >= kLeftoverAgeSeconds &&
      flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Still the file that was checked, not another one put under the same name meanwhile.
    struct stat now {};
    removed = fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
              now.st_dev == st.st_dev && unlinkat(dirFd, name, 0) == 0;
  }
  // Closing drops the flock, which is thus held until after the unlink.
  close(fd);
  return removed;
}

}  // namespace stashwell
