#pragma once
// A stylesheet's own bytes made into text a snapshot can hold: decoded to UTF-8, and its url()s
// and @import rules found, each resolved against the sheet's own address, so that they can be
// written as data: addresses or the imported sheets' text in one pass. GLib only, no WebKit.

#include <string>
#include <string_view>
#include <vector>

namespace stashwell::capture {

// The sheet's bytes as UTF-8: a byte order mark, else an @charset rule at its very start, else
// `charset` (from the response) names the encoding; undeclared text that is not UTF-8 is read as
// windows-1252. Bytes that cannot be decoded and NUL become U+FFFD; the @charset rule and the
// mark are left out (the text will stand inside a document of its own encoding).
std::string StylesheetAsUtf8(std::string_view bytes, std::string_view charset);

struct CssReference {
  enum Kind { kUrl, kImport };
  Kind kind = kUrl;
  size_t begin = 0, end = 0;  // the span of `url(...)`, or of the whole `@import ...;` rule
  std::string address;        // absolute
  std::string conditions;     // kImport: what follows the address (layer, supports, media)
};

// The url()s and valid @import rules of `css` whose addresses resolve against `base` to web or
// file addresses, in order. url()s inside an @import rule are part of it; comments and strings
// are skipped; an @import after the first block is ignored, as the engine ignores it.
std::vector<CssReference> FindCssReferences(std::string_view css, std::string_view base);

// The rule that stands for an imported sheet written in: its text inside @layer, @supports and
// @media blocks as `conditions` (an @import rule's tail, e.g. `layer(base) print`) ask.
std::string WrapImported(std::string_view conditions, std::string_view text);

// `text` made safe inside a style element: no "</style" ends it early.
std::string GuardStyleText(std::string text);

// `text` inside a double-quoted CSS string, which may itself stand in a style element.
std::string EscapeCssString(std::string_view text);

}  // namespace stashwell::capture
