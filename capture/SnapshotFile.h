#pragma once
// The snapshot file of a saved page: the bytes FF FE, then the snapshot text as UTF-16
// little-endian code units, with no terminator and nothing else.

#include <string>
#include <string_view>

#include "capture/BodyStream.h"

namespace stashwell {

// The file's bytes for `text` (WTF-8: lone surrogates are written as the units they stand for;
// invalid sequences become U+FFFD), converted in one pass.
std::string EncodeSnapshot(std::string_view text);

// Replaces the file at `path` with the file's bytes for what `stream` holds: written beside it
// under a temporary name (mode 0600) as the parts come, all those at hand in one call, and
// renamed into place once the stream has ended, so the file holds either its old bytes or all the
// new ones, also for a process killed meanwhile. Every part is taken, also after a failure. With `flushFd` null the
// file is flushed to the disk before the rename. Otherwise it is not: `*flushFd` is then an open
// descriptor of the file now in place, whose flush (with its folder's) the caller owes, or -1.
// False with a reason in `error` when any step fails; no temporary file stays behind.
bool WriteSnapshotStream(BodyStream& stream, const std::string& path, int* flushFd,
                         std::string* error);

// The same for `text` as the whole stream, flushed to the disk before the rename.
bool WriteSavedPage(std::string_view text, const std::string& path, std::string* error);

}  // namespace stashwell
