#pragma once
// Files that must reach the disk before the change that names them does. A snapshot file is
// written and renamed into place without waiting for the disk, and its entry is recorded at once;
// the journal's background flush, and every full write of stashwell.xml, first flush the files
// handed over here, and their folders. So a killed process leaves every announced file whole in
// place (the page cache keeps it), and once this process reports a change on the disk, the files
// handed over before it are too. Left unordered, in the moments between a record and its file's
// flush: the system writing the journal's pages back on its own, another process flushing the
// same journal, and a record appended just as this process's journal flush begins. Thread-safe.

#include <string>

namespace stashwell {

// Takes over `fd`, an open descriptor of a file in `folder`: it is flushed to the disk, with the
// folder, before this process flushes any change recorded after this call.
void FlushBeforeNextRecord(int fd, std::string folder);

// Flushes every file handed over and its folder, and closes it; while another thread is at it,
// waits for that. Returns once every file handed over before the call, or while it ran, is on the
// disk.
void FlushFilesHandedOver();

}  // namespace stashwell
