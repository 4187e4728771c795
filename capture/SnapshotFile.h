#pragma once
// The snapshot file of a saved page: the bytes FF FE, then the snapshot text as UTF-16
// little-endian code units, with no terminator and nothing else.

#include <string>
#include <string_view>

namespace stashwell {

// The file's bytes for `text` (WTF-8: lone surrogates are written as the units they stand for;
// invalid sequences become U+FFFD), converted in one pass.
std::string EncodeSnapshot(std::string_view text);

// Replaces the file at `path` with EncodeSnapshot(text): written beside it under a temporary name
// (mode 0600), flushed and renamed into place, so the file holds either its old bytes or all the
// new ones. False with a reason in `error` when any step fails; no temporary file stays behind.
bool WriteSavedPage(std::string_view text, const std::string& path, std::string* error);

}  // namespace stashwell
