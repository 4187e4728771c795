/*
 * Feeds a snapshot's body to the stream in source order, holding back at the first token whose
 * replacement is not settled. Advance may be called repeatedly as the resource table fills: Decide
 * gives resources their fate, and Emit hands over text and tokens up to the first open one. Finish
 * does the same without waiting, then sends the tail and ends the stream; later calls do nothing.
 * Style text is not built here but in closures that the stream's taker runs, each working on its
 * own SheetParts instead of the table.
 */
#include "capture/SnapshotAssembly.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "capture/StylesheetText.h"

namespace stashwell::capture {
namespace {

using Fate = Resource::Fate;

// An imported sheet inside an imported sheet... no deeper than this.
constexpr size_t kMaxImportDepth = 16;

// What the text of one style element needs, taken from the table for the thread that makes it:
// the sheets written in and the data: addresses of what they refer to.
struct SheetParts {
  std::unordered_map<size_t, std::shared_ptr<const Sheet>> sheets;  // kept inside and read
  std::unordered_map<size_t, Loaded> bytes;                         // kept inside
  std::unordered_map<size_t, std::shared_ptr<UnitsSlot>> slots;     // and their data: addresses
};

// The sheet is entered before its references are followed, so two sheets that import each other
// end the recursion. Whatever is not kept inside is left out, and SheetText then writes its plain
// address.
void Gather(const ResourceTable& table, size_t index, SheetParts& parts) {
  const Resource& resource = table.resources[index];
  if (resource.fate != Fate::kInlined || !resource.read || parts.sheets.count(index) != 0) return;
  parts.sheets.emplace(index, resource.read);
  for (size_t k = 0; k < resource.read->references.size(); ++k) {
    const size_t at = resource.read->at[k];
    if (at == std::string::npos || table.resources[at].fate != Fate::kInlined) continue;
    const Resource& referred = table.resources[at];
    if (resource.read->references[k].kind == CssReference::kImport) {
      Gather(table, at, parts);
    } else if (referred.loaded) {
      parts.bytes.emplace(at, *referred.loaded);
      if (referred.slot) parts.slots.emplace(at, referred.slot);
    }
  }
}

// Copies the text between references and replaces each one: with a reference at 10 to 30 in 100
// characters it copies 0 to 10, writes the replacement, and copies from 30 on. References must be
// in ascending order without overlap, and `index` must be in `parts`, since at() throws otherwise.
std::string SheetText(const SheetParts& parts, size_t index, std::vector<size_t>& chain) {
  const Sheet& sheet = *parts.sheets.at(index);
  std::string out;
  out.reserve(sheet.text.size());
  size_t from = 0;
  for (size_t k = 0; k < sheet.references.size(); ++k) {
    const CssReference& reference = sheet.references[k];
    const size_t at = sheet.at[k];
    out.append(sheet.text, from, reference.begin - from);
    from = reference.end;
    if (reference.kind == CssReference::kUrl) {
      auto bytes = parts.bytes.find(at);
      auto slot = parts.slots.find(at);
      Units made = slot != parts.slots.end() ? slot->second->Made() : nullptr;
      if (made)
        out += "url(\"" + NarrowUnits(*made) + "\")";
      else if (bytes != parts.bytes.end())
        out += "url(\"" + DataAddress(bytes->second.mimeType, bytes->second.bytes.view()) + "\")";
      else
        out += "url(\"" + EscapeCssString(reference.address) + "\")";
      continue;
    }
    // `chain` lists the sheets now being written, outermost first. If A imports B and B imports A,
    // the chain is A, B when A turns up again, so that import stays an address. The entry is
    // removed afterwards, so a sheet imported twice side by side is written twice.
    const bool writeIn = parts.sheets.count(at) != 0 && chain.size() < kMaxImportDepth &&
                         std::find(chain.begin(), chain.end(), at) == chain.end();
    if (writeIn) {
      chain.push_back(at);
      out += WrapImported(reference.conditions, SheetText(parts, at, chain));
      chain.pop_back();
    } else {
      out += "@import url(\"" + EscapeCssString(reference.address) + "\")" +
             (reference.conditions.empty() ? "" : " " + reference.conditions) + ";";
    }
  }
  out.append(sheet.text, from);
  return out;
}

}  // namespace

SnapshotAssembly::SnapshotAssembly(std::shared_ptr<BodyStream> stream,
                                   std::vector<TokenUse> tokens, size_t maxBytes)
    : stream_(std::move(stream)), tokens_(std::move(tokens)), maxBytes_(maxBytes) {}

// In index order, as far as the resources are in: kept inside while they fit within the limit.
// One the text named without using it may be used by a sheet later: it is decided once it is in.
void SnapshotAssembly::Decide(ResourceTable& table, bool finished) {
  for (; decided_ < table.resources.size(); ++decided_) {
    const Resource& resource = table.resources[decided_];
    if (!resource.data && !resource.sheet) {
      unused_.push_back(decided_);
      continue;
    }
    // Stops at the first used resource still on its way, so a later one cannot take its room by
    // arriving sooner: with 1 pending, 2 waits even if it is in.
    if (!resource.settled && !finished) break;
    DecideOne(table.resources[decided_]);
  }
  for (auto it = unused_.begin(); it != unused_.end();) {
    Resource& resource = table.resources[*it];
    if ((resource.data || resource.sheet) && (resource.settled || finished)) {
      DecideOne(resource);
      it = unused_.erase(it);
    } else {
      ++it;
    }
  }
}

// total_ never exceeds maxBytes_, so the subtraction cannot wrap. With a limit of 100 and 70
// taken, a resource of 40 bytes is refused and released, while a later one of up to 30 can still
// be kept.
void SnapshotAssembly::DecideOne(Resource& resource) {
  if (!resource.loaded) {
    resource.fate = Fate::kMissing;
    ++counts_.missing;
  } else if (resource.loaded->bytes.size() > maxBytes_ - total_) {
    resource.fate = Fate::kOverLimit;
    ++counts_.overLimit;
    resource.loaded.reset();
    resource.slot.reset();
    resource.read.reset();
  } else {
    total_ += resource.loaded->bytes.size();
    resource.fate = Fate::kInlined;
    ++counts_.inlined;
  }
}

bool SnapshotAssembly::SheetFinal(const ResourceTable& table, size_t index,
                                  std::vector<size_t>& chain) const {
  const Resource& resource = table.resources[index];
  if (resource.fate == Fate::kOpen) return false;
  if (resource.fate != Fate::kInlined) return true;
  // Kept inside as a sheet: it will be read (as it arrived, or when its round ends).
  if (!resource.read) return false;
  const Sheet& sheet = *resource.read;
  for (size_t k = 0; k < sheet.references.size(); ++k) {
    const size_t at = sheet.at[k];
    if (at == std::string::npos) continue;
    const Resource& referred = table.resources[at];
    if (referred.fate == Fate::kOpen) return false;
    if (sheet.references[k].kind == CssReference::kUrl) continue;
    // The same depth and cycle tests as in SheetText: an import that will stay an address has no
    // contents to wait for.
    if (chain.size() >= kMaxImportDepth ||
        std::find(chain.begin(), chain.end(), at) != chain.end())
      continue;
    chain.push_back(at);
    const bool final = SheetFinal(table, at, chain);
    chain.pop_back();
    if (!final) return false;
  }
  return true;
}

bool SnapshotAssembly::Final(const ResourceTable& table, const TokenUse& use) const {
  if (use.index >= table.resources.size()) return true;
  const Resource& resource = table.resources[use.index];
  if (resource.fate == Fate::kOpen) return false;
  if (!use.sheet) return true;
  std::vector<size_t> chain{use.index};
  return SheetFinal(table, use.index, chain);
}

void SnapshotAssembly::Put(const ResourceTable& table, const TokenUse& use) {
  const Resource& resource = table.resources[use.index];
  from_ = use.end;
  if (resource.fate != Fate::kInlined) {
    stream_->PutText(TokenText(use, resource.address, nullptr));
  } else if (use.sheet && !resource.read) {
    stream_->PutText(TokenText(use, resource.address, nullptr));
  } else if (use.sheet) {
    auto parts = std::make_shared<SheetParts>();
    Gather(table, use.index, *parts);
    // The closure runs on the thread that takes the stream, so it captures what it needs and does
    // not touch the table.
    stream_->PutMade([parts, use, address = resource.address] {
      std::vector<size_t> chain{use.index};
      const std::string sheet = GuardStyleText(SheetText(*parts, use.index, chain));
      return TokenText(use, address, &sheet);
    });
  } else if (Units made = resource.slot ? resource.slot->Made() : nullptr) {
    stream_->PutUnits(std::move(made));
  } else {
    stream_->PutMadeUnits([slot = resource.slot, loaded = *resource.loaded]() -> Units {
      // The data may have been made since this was queued; then it is not encoded again.
      if (Units ready = slot ? slot->Made() : nullptr) return ready;
      return std::make_shared<const std::string>(
          DataAddressUnits(loaded.mimeType, loaded.bytes.view()));
    });
  }
}

void SnapshotAssembly::Emit(ResourceTable& table) {
  for (; next_ < tokens_.size(); ++next_) {
    const TokenUse& use = tokens_[next_];
    // A token out of range stays in the text as it is.
    if (use.index >= table.resources.size()) continue;
    // The text up to it goes at once.
    stream_->PutSource(from_, use.begin);
    // Recorded before waiting, so that the next call does not send this text again: for a token at
    // 40 the first pass sends 0 to 40, and a retry asks for 40 to 40, an empty stretch.
    from_ = use.begin;
    if (!finished_ && !Final(table, use)) return;
    Put(table, use);
  }
}

void SnapshotAssembly::Advance(ResourceTable& table) {
  if (finished_) return;
  Decide(table, false);
  Emit(table);
}

void SnapshotAssembly::Finish(ResourceTable& table) {
  if (finished_) return;
  // Set before Emit, which reads it to let open tokens through.
  finished_ = true;
  Decide(table, true);
  Emit(table);
  stream_->PutSource(from_, stream_->source().size());
  stream_->End();
}

}  // namespace stashwell::capture
