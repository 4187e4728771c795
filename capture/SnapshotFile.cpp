#include "capture/SnapshotFile.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <functional>
#include <memory>
#include <vector>

#include "platform/text/Wtf8.h"

namespace stashwell {
namespace {

// What is at hand goes to the file in one call: each write costs the file system a fixed amount
// besides its bytes. Text is converted into one buffer, used again after each call, which holds
// no more than this (a large text goes in several calls); units go from where they are.
constexpr size_t kBatchBytes = size_t{4} << 20;
// Text is converted this much at a time.
constexpr size_t kStretchBytes = size_t{512} << 10;

// The end of the stretch of `text` from `from` that is at most `limit` bytes long, never inside a
// character's bytes.
size_t StretchEnd(std::string_view text, size_t from, size_t limit) {
  size_t end = std::min(text.size(), from + limit);
  while (end < text.size() && end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return end > from ? end : std::min(text.size(), from + limit);
}

class BatchWriter {
 public:
  BatchWriter(int fd, bool durable) : fd_(fd), durable_(durable) {
    converted_.reserve(kBatchBytes + 2 * kStretchBytes);
    converted_.assign("\xFF\xFE", 2);
    spans_.push_back({nullptr, 0, 2});
  }

  bool Text(std::string_view text) {
    for (size_t from = 0; from < text.size();) {
      const size_t end = StretchEnd(text, from, kStretchBytes);
      const size_t at = converted_.size();
      AppendWtf8AsUtf16Le(converted_, text.substr(from, end - from));
      Add(nullptr, at, converted_.size() - at);
      from = end;
      if (pending_ >= kBatchBytes && !Send()) return false;
    }
    return true;
  }

  bool Units(std::shared_ptr<const std::string> units) {
    const size_t size = units->size();
    kept_.push_back(std::move(units));
    Add(kept_.back().get(), 0, size);
    return pending_ < kBatchBytes || Send();
  }

  // Everything added so far, in as few calls as the system takes.
  bool Send() {
    std::vector<iovec> vectors;
    vectors.reserve(spans_.size());
    for (const Span& span : spans_) {
      const char* base = span.units != nullptr ? span.units->data() : converted_.data();
      vectors.push_back({const_cast<char*>(base + span.offset), span.size});
    }
    const bool ok = WriteVectors(vectors);
    spans_.clear();
    kept_.clear();
    converted_.clear();
    pending_ = 0;
    return ok;
  }

  // What is left, and for a durable file its flush.
  bool Finish() {
    if (!Send()) return false;
    // DURABLE: the caller that asked for it announces the file as soon as this returns.
    return !durable_ || fsync(fd_) == 0;
  }

 private:
  struct Span {
    const std::string* units;  // null: in converted_
    size_t offset, size;
  };

  void Add(const std::string* units, size_t offset, size_t size) {
    if (size == 0) return;
    // Converted text right after converted text is one span.
    if (units == nullptr && !spans_.empty() && spans_.back().units == nullptr &&
        spans_.back().offset + spans_.back().size == offset)
      spans_.back().size += size;
    else
      spans_.push_back({units, offset, size});
    pending_ += size;
  }

  bool WriteVectors(std::vector<iovec>& vectors) {
    size_t first = 0;
    const size_t limit = static_cast<size_t>(IOV_MAX);
    while (first < vectors.size()) {
      const int count = static_cast<int>(std::min(limit, vectors.size() - first));
      const ssize_t n = writev(fd_, vectors.data() + first, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      // Each batch of a durable file goes on to the disk at once, so that the flush at the end
      // has little left to wait for.
      if (durable_) sync_file_range(fd_, written_, n, SYNC_FILE_RANGE_WRITE);
      written_ += n;
      for (size_t left = static_cast<size_t>(n); left > 0;) {
        iovec& v = vectors[first];
        const size_t used = std::min(left, v.iov_len);
        v.iov_base = static_cast<char*>(v.iov_base) + used;
        v.iov_len -= used;
        left -= used;
        if (v.iov_len == 0) ++first;
      }
      while (first < vectors.size() && vectors[first].iov_len == 0) ++first;
    }
    return true;
  }

  int fd_;
  bool durable_;
  off_t written_ = 0;
  size_t pending_ = 2;
  std::string converted_;
  std::vector<Span> spans_;
  std::vector<std::shared_ptr<const std::string>> kept_;
};

// Takes every part at hand into `parts` (waiting for one when there is none); false at the end.
using NextParts = std::function<bool(std::vector<BodyPart>*)>;

void DropAll(const NextParts& next) {
  std::vector<BodyPart> dropped;
  while (next(&dropped)) dropped.clear();
}

// The parts that `next` gives, written, all that are at hand in one call; all of them are taken,
// also after a failure, whose errno goes into `failure`.
bool WriteParts(int fd, std::string_view source, const NextParts& next, bool durable,
                int* failure) {
  BatchWriter writer(fd, durable);
  std::vector<BodyPart> parts;
  while (next(&parts)) {
    bool ok = true;
    for (BodyPart& part : parts) {
      if (part.makeUnits) part.units = part.makeUnits();
      if (part.make)
        ok = writer.Text(part.make());
      else if (part.units)
        ok = writer.Units(std::move(part.units));
      else if (!part.text.empty())
        ok = writer.Text(part.text);
      else
        ok = writer.Text(source.substr(part.begin, part.end - part.begin));
      if (!ok) break;
    }
    parts.clear();
    if (ok) ok = writer.Send();
    if (!ok) {
      *failure = errno;
      DropAll(next);
      return false;
    }
  }
  if (writer.Finish()) return true;
  *failure = errno;
  return false;
}

bool WriteFile(std::string_view source, const NextParts& next, const std::string& path,
               int* flushFd, std::string* error) {
  if (flushFd != nullptr) *flushFd = -1;
  std::string temporary = path + ".XXXXXX";
  const int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int failure = errno;
    DropAll(next);
    if (error != nullptr) *error = "cannot write " + path + ": " + g_strerror(failure);
    return false;
  }
  int failure = 0;
  bool ok = WriteParts(fd, source, next, flushFd == nullptr, &failure);
  // A file whose flush is left to the caller stays open for it, in place.
  if ((!ok || flushFd == nullptr) && close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && g_rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
    if (flushFd != nullptr) close(fd);
  }
  if (ok) {
    if (flushFd != nullptr) *flushFd = fd;
    return true;
  }
  g_remove(temporary.c_str());
  if (error != nullptr) *error = "cannot write " + path + ": " + g_strerror(failure);
  return false;
}

}  // namespace

std::string EncodeSnapshot(std::string_view text) {
  std::string bytes("\xFF\xFE", 2);
  AppendWtf8AsUtf16Le(bytes, text);
  return bytes;
}

bool WriteSnapshotStream(BodyStream& stream, const std::string& path, int* flushFd,
                         std::string* error) {
  return WriteFile(
      stream.source(), [&stream](std::vector<BodyPart>* parts) { return stream.TakeAll(parts); },
      path, flushFd, error);
}

bool WriteSavedPage(std::string_view text, const std::string& path, std::string* error) {
  bool given = false;
  return WriteFile(
      text,
      [&given, &text](std::vector<BodyPart>* parts) {
        if (given) return false;
        given = true;
        parts->push_back({0, text.size(), {}, nullptr, nullptr, nullptr});
        return true;
      },
      path, nullptr, error);
}

}  // namespace stashwell
