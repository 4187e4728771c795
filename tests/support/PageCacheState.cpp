/*
 * Asks the kernel how many pages of an open file still wait to be written, and probes with a
 * scratch file whether such counts mean anything in a given folder.
 */
#include "tests/support/PageCacheState.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace stashwell::test {
namespace {

// The kernel's own structures; the C library has no wrapper for the call yet.
constexpr long kCachestat = 451;
struct Range {
  std::uint64_t offset, length;  // length 0: to the end
};
struct Stat {
  std::uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
};

}  // namespace

PageCacheState PageCacheStateOf(int fd) {
  Range range{0, 0};
  Stat stat{};
  PageCacheState state;
  // On failure `known` stays false, which makes Clean() false too, so an unanswered query cannot
  // pass for written data.
  if (syscall(kCachestat, fd, &range, &stat, 0) != 0) return state;
  state.known = true;
  state.dirty = stat.dirty;
  state.writeback = stat.writeback;
  return state;
}

bool DirtyPagesShowIn(const char* folder) {
  std::string path = std::string(folder) + "/probe.XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return false;
  // Without a name the file lives on through `fd` and disappears at close, whatever the outcome.
  unlink(path.c_str());
  const std::string bytes(1 << 16, 'x');
  bool shows = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
               PageCacheStateOf(fd).known && PageCacheStateOf(fd).dirty > 0;
  shows = shows && fsync(fd) == 0 && PageCacheStateOf(fd).Clean();
  close(fd);
  return shows;
}

}  // namespace stashwell::test
