#pragma once
// What a snapshot file holds after its two mark bytes, as the parts it is written from, handed
// from the main loop (which makes each part final in turn, as the resources it needs arrive) to
// a worker thread (which writes or gathers them) while the rest are still on their way. No one
// copy of the whole is ever made: stretches of the page's own text and text made for the
// snapshot are WTF-8, converted as they are written; resources' data: addresses are UTF-16
// little-endian units already, made as each resource arrived. GLib only.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace stashwell {

struct BodyPart {
  size_t begin = 0, end = 0;                 // a stretch of the stream's source, when no other
  std::string text;                          // WTF-8 of its own
  std::shared_ptr<const std::string> units;  // UTF-16 LE bytes, taken as they are
  std::function<std::string()> make;         // WTF-8 made by the thread that takes the part
  std::function<std::shared_ptr<const std::string>()> makeUnits;  // units, the same way
};

class BodyStream {
 public:
  // `source` (WTF-8) is what the stretches are of; it never changes.
  explicit BodyStream(std::string source) : source_(std::move(source)) {}
  const std::string& source() const { return source_; }

  // The putting side.
  void PutSource(size_t begin, size_t end);
  void PutText(std::string text);
  void PutUnits(std::shared_ptr<const std::string> units);
  void PutMade(std::function<std::string()> make);
  void PutMadeUnits(std::function<std::shared_ptr<const std::string>()> make);
  void End();  // no more parts

  // The taking side: waits for the next part; false once the stream has ended and is empty.
  bool Take(BodyPart* part);
  // The same for every part there is now, appended to `parts`.
  bool TakeAll(std::vector<BodyPart>* parts);

 private:
  void Put(BodyPart part);

  const std::string source_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<BodyPart> parts_;
  bool ended_ = false;
};

// Every part of `stream` taken, as one WTF-8 text (units read back as the code units they are);
// a stream that is all its source gives a copy of it.
std::string TakeBodyText(BodyStream& stream);

}  // namespace stashwell
