#pragma once
// Puts a snapshot's body together in the order of its text, handing each part to the stream as
// soon as it is final, while the resources after it are still on their way: the text up to a
// token at once; a token once its resource is in and it is decided whether it is kept inside
// (in index order, within the snapshot's limit); a style element's token once every sheet and
// resource written into it is. The text of a sheet is made by the thread that takes the stream.
// Main loop only.

#include <memory>
#include <vector>

#include "capture/BodyStream.h"
#include "capture/ResourceCounts.h"
#include "capture/ResourceTable.h"
#include "capture/ResourceTokens.h"

namespace stashwell::capture {

class SnapshotAssembly {
 public:
  // `tokens` are those of the stream's source.
  SnapshotAssembly(std::shared_ptr<BodyStream> stream, std::vector<TokenUse> tokens,
                   size_t maxBytes);

  // Hands over every part that is final now.
  void Advance(ResourceTable& table);
  // Every resource not in yet is missing: the rest of the body goes, and the stream ends. Every
  // resource kept inside and used as a sheet must have been read by now.
  void Finish(ResourceTable& table);

  const ResourceCounts& counts() const { return counts_; }

 private:
  void Decide(ResourceTable& table, bool finished);
  void DecideOne(Resource& resource);
  bool Final(const ResourceTable& table, const TokenUse& use) const;
  bool SheetFinal(const ResourceTable& table, size_t index, std::vector<size_t>& chain) const;
  void Put(const ResourceTable& table, const TokenUse& use);
  void Emit(ResourceTable& table);

  std::shared_ptr<BodyStream> stream_;
  std::vector<TokenUse> tokens_;
  size_t maxBytes_;
  size_t next_ = 0;     // the next token to go
  size_t from_ = 0;     // where the source's text not handed over yet starts
  size_t decided_ = 0;  // the resources below this index are decided, but for:
  std::vector<size_t> unused_;  // those the text named without using them
  size_t total_ = 0;    // bytes kept inside so far
  bool finished_ = false;
  ResourceCounts counts_;
};

}  // namespace stashwell::capture
