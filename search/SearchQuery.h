#pragma once
// What the reader typed into the search box, made into a full-text query. Nothing the reader
// types is passed on as query syntax: every word and phrase is quoted, so quotes, operators
// (AND, OR, NOT, NEAR, -, *, ^, :, parentheses) and any length are plain text to look for.

#include <string>
#include <string_view>

namespace stashwell::search {

struct ParsedQuery {
  // The full-text expression (words and phrases, all of them required); empty when the reader
  // typed no word.
  std::string match;
  // The host of a `site:` term, lower case, without scheme or path; empty when none was typed.
  std::string host;
  // The word still being typed is a prefix of one or two letters: under so short a prefix the
  // pages hold too many words to rank at once, so names, folders and addresses are searched.
  bool shortPrefix = false;
  bool Empty() const { return match.empty() && host.empty(); }
};

// At most this many words and phrases of a query are looked for; the rest is ignored.
inline constexpr int kMaxQueryTerms = 32;

// Splits `typed` into words, "quoted phrases" (an open quote runs to the end) and `site:host`.
// The last word is a prefix while the reader is still typing it (no space after it).
ParsedQuery ParseReaderQuery(std::string_view typed);

// The host part of an address ("https://www.Example.com:8080/x" gives "www.example.com");
// empty when it has none.
std::string HostOfAddress(std::string_view address);

}  // namespace stashwell::search
