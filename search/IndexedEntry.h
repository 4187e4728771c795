#pragma once
// One entry of the collection as the search index keeps it.

#include <cstdint>
#include <string>

namespace stashwell::search {

struct EntryFacts {
  std::string key;
  int kind = 0;          // 1 folder, 2 saved page, 3 link
  std::string name;
  std::string address;   // LINK
  std::string folders;   // names of the folders above it, outermost first, joined by " / "
  std::string snapshot;  // the snapshot file of a saved page; empty for the others
};

struct SearchHit {
  std::string key;
  int kind = 0;
  std::string name;
  std::string address;
  std::string folders;
  // A short piece of the matched text; the matched words are enclosed in kMarkOpen/kMarkClose.
  std::string excerpt;
  double score = 0;  // lower is better
};

inline constexpr char kMarkOpen = '\x02';
inline constexpr char kMarkClose = '\x03';

}  // namespace stashwell::search
