#include "capture/SnapshotFile.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/text/Wtf8.h"

namespace stashwell {
namespace {

// Converted and written a piece at a time, so that the disk takes the first pieces while the
// rest are converted, and the memory of the whole file in UTF-16 is never needed at once.
constexpr size_t kPieceBytes = size_t{1} << 20;

// The end of the piece of `text` starting at `from`: at most kPieceBytes on, never inside a
// character's bytes.
size_t PieceEnd(std::string_view text, size_t from) {
  size_t end = std::min(text.size(), from + kPieceBytes);
  while (end < text.size() && end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return end > from ? end : std::min(text.size(), from + kPieceBytes);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file's bytes into `fd`, each piece sent on to the disk as soon as it is written.
bool WriteEncoded(int fd, std::string_view text) {
  std::string piece("\xFF\xFE", 2);
  off_t written = 0;
  size_t from = 0;
  do {
    const size_t end = PieceEnd(text, from);
    AppendWtf8AsUtf16Le(piece, text.substr(from, end - from));
    from = end;
    if (!WriteAll(fd, piece)) return false;
    sync_file_range(fd, written, static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
    written += static_cast<off_t>(piece.size());
    piece.clear();
  } while (from < text.size());
  // DURABLE: a snapshot whose entry is announced must survive a crash right after the save.
  return fsync(fd) == 0;
}

}  // namespace

std::string EncodeSnapshot(std::string_view text) {
  std::string bytes("\xFF\xFE", 2);
  AppendWtf8AsUtf16Le(bytes, text);
  return bytes;
}

bool WriteSavedPage(std::string_view text, const std::string& path, std::string* error) {
  std::string temporary = path + ".XXXXXX";
  const int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error != nullptr) *error = "cannot write " + path + ": " + g_strerror(errno);
    return false;
  }
  bool ok = WriteEncoded(fd, text);
  int failure = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && g_rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (ok) return true;
  g_remove(temporary.c_str());
  if (error != nullptr) *error = "cannot write " + path + ": " + g_strerror(failure);
  return false;
}

}  // namespace stashwell
