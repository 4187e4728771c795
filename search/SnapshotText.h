#pragma once
// The words of a stored snapshot: the file (FF FE, then UTF-16 LE) is decoded and parsed as HTML,
// and only what a reader sees is kept: the text of the page and of its note boxes, not its
// markup, scripts or styles.

#include <string>
#include <string_view>

namespace stashwell::search {

// Text kept of one snapshot at most; a longer page is indexed by its beginning.
inline constexpr size_t kMaxIndexedText = 4u << 20;

// Reads the snapshot file at `path` and decodes it to UTF-8 (lone surrogates become U+FFFD).
// False with a reason in `problem` when it cannot be read or is not a snapshot file.
bool ReadSnapshotText(const std::string& path, std::string& html, std::string& problem);

// The visible text of an HTML document: text nodes outside SCRIPT, STYLE, TEMPLATE and the
// head (the title counts), with the content of text areas (the note boxes), white space
// collapsed and blocks kept apart.
std::string VisibleText(std::string_view html);

struct SnapshotWords {
  bool decoded = false;
  std::string text;     // the visible text (empty unless decoded)
  std::string problem;  // why it could not be decoded
};

// ReadSnapshotText, then VisibleText.
SnapshotWords ExtractSnapshotWords(const std::string& path);

}  // namespace stashwell::search
