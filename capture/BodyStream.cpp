/*
 * Queues parts under one mutex and wakes the taking thread through a condition variable. Each
 * public Put sets one form of a BodyPart and drops empty input; End marks the queue finished.
 * TakeBodyText joins the parts in the order they were put and returns only after End, because Take
 * waits until then.
 */
#include "capture/BodyStream.h"

#include "platform/text/Wtf8.h"

namespace stashwell {

void BodyStream::Put(BodyPart part) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    parts_.push_back(std::move(part));
  }
  ready_.notify_one();
}

void BodyStream::PutSource(size_t begin, size_t end) {
  if (end > begin) Put({begin, end, {}, nullptr, nullptr, nullptr});
}

void BodyStream::PutText(std::string text) {
  if (!text.empty()) Put({0, 0, std::move(text), nullptr, nullptr, nullptr});
}

void BodyStream::PutUnits(std::shared_ptr<const std::string> units) {
  if (units && !units->empty()) Put({0, 0, {}, std::move(units), nullptr, nullptr});
}

void BodyStream::PutMade(std::function<std::string()> make) {
  if (make) Put({0, 0, {}, nullptr, std::move(make), nullptr});
}

void BodyStream::PutMadeUnits(std::function<std::shared_ptr<const std::string>()> make) {
  if (make) Put({0, 0, {}, nullptr, nullptr, std::move(make)});
}

void BodyStream::End() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  ready_.notify_all();
}

bool BodyStream::Take(BodyPart* part) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate absorbs spurious wakeups and lets parts queued before End still be handed out;
  // false is answered only when the queue is also empty.
  ready_.wait(lock, [this] { return ended_ || !parts_.empty(); });
  if (parts_.empty()) return false;
  *part = std::move(parts_.front());
  parts_.pop_front();
  return true;
}

bool BodyStream::TakeAll(std::vector<BodyPart>* parts) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return ended_ || !parts_.empty(); });
  if (parts_.empty()) return false;
  for (BodyPart& part : parts_) parts->push_back(std::move(part));
  parts_.clear();
  return true;
}

std::string TakeBodyText(BodyStream& stream) {
  std::string out;
  std::u16string units;
  BodyPart part;
  while (stream.Take(&part)) {
    // Made units join the branch for ready ones; a null result falls through to the source stretch
    // 0 to 0 and adds nothing.
    if (part.makeUnits) part.units = part.makeUnits();
    if (part.make) {
      out += part.make();
    } else if (part.units) {
      const std::string& bytes = *part.units;
      units.resize(bytes.size() / 2);
      // Low byte first: 0xE9 0x00 gives 0x00E9. Without the unsigned casts, a signed char would
      // extend it to 0xFFE9.
      for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
      AppendUtf16AsWtf8(out, units.data(), units.size());
    } else if (!part.text.empty()) {
      out += part.text;
    } else {
      out.append(stream.source(), part.begin, part.end - part.begin);
    }
  }
  return out;
}

}  // namespace stashwell
