#pragma once
// What of a file waits in the page cache to be written to the disk (cachestat(2)), for tests of
// what reaches the disk before what.

namespace stashwell::test {

struct PageCacheState {
  bool known = false;  // false: the system cannot tell (too old a kernel)
  unsigned long long dirty = 0, writeback = 0;
  // Nothing of it waits: what it holds is on the disk.
  bool Clean() const { return known && dirty == 0 && writeback == 0; }
};

PageCacheState PageCacheStateOf(int fd);

// Whether this file system keeps written pages dirty until they reach the disk, as disk file
// systems do (a memory file system never writes them anywhere); tested with a file in `folder`.
bool DirtyPagesShowIn(const char* folder);

}  // namespace stashwell::test
