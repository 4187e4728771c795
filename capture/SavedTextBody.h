#pragma once
// The snapshot text travels from the page side to the UI side in a sealed memory file, not in the
// message (see page::SavedText): written by the page side, read and checked by the UI side on a
// worker thread. GLib and POSIX only.

#include <cstdint>
#include <string>

namespace stashwell::capture {

// A new memory file holding `text`, sealed against change; its descriptor, or -1 on failure.
int WriteTextToMemoryFile(const std::string& text);

// Reads `bytes` bytes from the start of `fd` into `text`; true when they are all there, within
// the snapshot's size limit, and WTF-8. Does not close `fd`.
bool ReadTextFromFile(int fd, uint64_t bytes, std::string* text);

}  // namespace stashwell::capture
