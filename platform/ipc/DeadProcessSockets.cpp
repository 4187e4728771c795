/*
 * Clears a folder of the socket files that ended processes left behind. The process id is parsed
 * from each file name and probed, and the file is unlinked only if it is a socket owned by the
 * effective user. A folder that cannot be opened counts as nothing removed.
 */
#include "platform/ipc/DeadProcessSockets.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/ipc/SharedPanelBlock.h"

namespace stashwell {
namespace {

constexpr std::string_view kSocketSuffix = ".sock";

// The process id of a panel socket file's name, or 0 when the name is not one.
pid_t SocketOwner(std::string_view name) {
  if (name.size() <= kSocketSuffix.size() || !name.ends_with(kSocketSuffix)) return 0;
  name.remove_suffix(kSocketSuffix.size());
  const size_t dot = name.rfind('.');
  // The difference counts the dot as well, so 11 allows ten digits at most. For "/x" as a valid
  // block name, "x.1234.sock" yields 1234.
  if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot > 11) return 0;
  std::string block = "/";
  block += name.substr(0, dot);
  if (!SharedPanelBlock::IsBlockName(block)) return 0;
  pid_t pid = 0;
  for (char c : name.substr(dot + 1)) {
    if (!g_ascii_isdigit(c)) return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Signal 0 only probes. EPERM means the process exists under another user, so only ESRCH counts as
// dead.
bool Runs(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

int RemoveDeadProcessSockets(const std::string& runtime) {
  const int dirFd = open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    const pid_t pid = SocketOwner(entry->d_name);
    if (pid <= 0 || Runs(pid)) continue;
    struct stat st {};
    // Working relative to `dirFd` keeps the check and the removal in the folder that was opened,
    // and a symbolic link is judged as itself, not by its target.
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_uid == geteuid() && unlinkat(dirFd, entry->d_name, 0) == 0)
      ++removed;
  }
  // Closes `dirFd` too, which the stream took over at fdopendir.
  closedir(dir);
  return removed;
}

}  // namespace stashwell
