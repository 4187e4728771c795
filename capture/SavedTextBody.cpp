/*
 * Moves a snapshot's text through a memory file: one function writes and seals it, the other
 * checks a descriptor and copies out a stated number of bytes.
 */
#include "capture/SavedTextBody.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dom/PageProtocol.h"
#include "platform/text/Wtf8.h"

namespace stashwell::capture {

int WriteTextToMemoryFile(const std::string& text) {
  int fd = memfd_create("stashwell-snapshot", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  // The reader checks what it reads; the seals keep the text from changing under it meanwhile.
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

// The result is assigned only after every check has passed, so on false `text` keeps what it held
// before.
bool ReadTextFromFile(int fd, uint64_t bytes, std::string* text) {
  struct stat st;
  if (bytes > page::kMaxSavedTextBytes || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) < bytes)
    return false;
  std::string out;
  out.resize(static_cast<size_t>(bytes));
  size_t done = 0;
  while (done < out.size()) {
    // pread names its own offset, so the position the writer left at the end of the file does not
    // matter.
    ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  if (!IsWtf8(out)) return false;
  *text = std::move(out);
  return true;
}

}  // namespace stashwell::capture
