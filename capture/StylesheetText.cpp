/*
 * Turns the bytes of a stylesheet into valid UTF-8, finds the addresses it refers to, and rewrites
 * style text so it can stand inside another sheet, a CSS string or a style element. Decoding comes
 * first: the scan for references works on decoded text, and the offsets it reports hold only for
 * exactly that text. The scan is one forward pass in which small helpers take a position and
 * return the one just after what they read, or nothing when the syntax does not fit. No state is
 * kept between calls, so the functions depend only on their arguments.
 */
#include "capture/StylesheetText.h"

#include <glib.h>

#include <array>
#include <optional>

namespace stashwell::capture {
namespace {

// U+FFFD in UTF-8. It is kept as a terminated array because g_convert_with_fallback takes its
// fallback as a C string.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Bytes from 0x80 up count as identifier characters, so a multi-byte letter never splits a name.
// The set has to stay the same as the kIdent set of kKinds, since the scan uses both.
bool IsIdentChar(unsigned char c) {
  return g_ascii_isalnum(c) || c == '-' || c == '_' || c >= 0x80;
}
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// How the scan for references treats a character: part of an identifier, one that may start
// something (a comment, a string, an escape, a block, an at-rule), or neither.
enum Kind : unsigned char { kOther, kIdent, kSpecial };
// Built at compile time, which is why the letter and digit ranges are spelled out: g_ascii_isalnum
// looks into a table at run time and cannot be used in a constant expression.
constexpr auto kKinds = [] {
  std::array<Kind, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    const bool ident = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c >= 0x80;
    const bool special = c == '/' || c == '"' || c == '\'' || c == '\\' || c == '{' || c == '}' ||
                         c == '@';
    kinds[c] = ident ? kIdent : special ? kSpecial : kOther;
  }
  return kinds;
}();
// The cast matters where char is signed: a byte such as 0xC3 would otherwise become a negative
// index.
Kind CharKind(char c) { return kKinds[static_cast<unsigned char>(c)]; }

// `at` must not be past the end of `text`, or the unsigned subtraction wraps and the length check
// passes wrongly. Only ASCII letters are folded, whatever the locale.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  return text.size() - at >= word.size() &&
         g_ascii_strncasecmp(text.data() + at, word.data(), word.size()) == 0;
}

// The encoding label the WHATWG encoding rules map these to; iconv knows the result.
std::string EncodingName(std::string_view label) {
  // The name is lowered because StylesheetAsUtf8 compares the result with "utf-8" exactly: "UTF8"
  // and "Utf-8" both have to come out as that spelling to skip the conversion.
  std::string name(label);
  for (char& c : name) c = g_ascii_tolower(c);
  if (name == "utf8" || name == "unicode-1-1-utf-8") return "utf-8";
  // A sheet cannot really be UTF-16 once @charset is read as ASCII.
  if (name == "utf-16" || name == "utf-16le" || name == "utf-16be") return "utf-8";
  // The WHATWG rules read these labels as windows-1252, which has printable characters such as
  // curly quotes where ISO-8859-1 has control codes.
  if (name == "iso-8859-1" || name == "latin1" || name == "us-ascii" || name == "ascii" ||
      name == "l1" || name == "iso8859-1" || name == "cp1252")
    return "windows-1252";
  return name;
}

// Gives nothing when iconv does not know the name or meets a byte sequence that is invalid in it;
// the caller then reads the same bytes as UTF-8. The fallback text only stands in for characters
// the target cannot hold, not for broken input.
std::optional<std::string> Convert(std::string_view bytes, const std::string& from) {
  gsize written = 0;
  gchar* out = g_convert_with_fallback(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                                       from.c_str(), kReplacement, nullptr, &written, nullptr);
  if (out == nullptr) return std::nullopt;
  std::string text(out, written);
  g_free(out);
  return text;
}

// Copies the good stretches and puts one U+FFFD for each broken one. The continuation bytes after
// a bad byte are skipped with it: in `a E2 82 z` validation stops at E2, 82 is passed over, and
// the result is a, U+FFFD, z.
std::string Valid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* bad = nullptr;
    g_utf8_validate_len(p, static_cast<gsize>(end - p), &bad);
    out.append(p, static_cast<size_t>(bad - p));
    if (bad == end) break;
    out += kReplacement;  // a NUL or a byte that starts no character
    p = bad + 1;
    while (p < end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
  }
  return out;
}

// Valid UTF-8 apart from NUL bytes (which the text turns into U+FFFD either way).
bool IsUtf8(std::string_view bytes) {
  // g_utf8_validate_len rejects NUL, so the pieces between NULs are checked one by one. For `a NUL
  // b` the pieces start at 0 and 2, and `from` ends at 4, past the size of 3. Empty input counts
  // as valid.
  size_t from = 0;
  while (from <= bytes.size()) {
    size_t nul = bytes.find('\0', from);
    if (nul == std::string_view::npos) nul = bytes.size();
    if (!g_utf8_validate_len(bytes.data() + from, nul - from, nullptr)) return false;
    from = nul + 1;
  }
  return true;
}

// The @charset rule at the very start (exactly as the rule is spelled: `@charset "NAME";`).
std::optional<std::pair<std::string, size_t>> CharsetRule(std::string_view bytes) {
  constexpr std::string_view kStart = "@charset \"";
  if (bytes.substr(0, kStart.size()) != kStart) return std::nullopt;
  const size_t close = bytes.find("\";", kStart.size());
  if (close == std::string_view::npos || close - kStart.size() > 64) return std::nullopt;
  // The second value is the length of the whole rule: for `@charset "utf-8";` the name starts at
  // 10, the closing quote is at 15 and the rule ends at 17.
  return std::make_pair(std::string(bytes.substr(kStart.size(), close - kStart.size())), close + 2);
}

// `i` must be at the opening quote. An escape takes two characters, so an escaped quote or line
// break does not end the string. The line break that ends a bad string is not consumed, and a
// string still open at the end of the sheet gives css.size().
size_t SkipString(std::string_view css, size_t i) {
  const char quote = css[i++];
  while (i < css.size()) {
    const char c = css[i];
    if (c == quote) return i + 1;
    if (c == '\n') return i;  // a bad string ends at the line's end
    i += c == '\\' ? 2 : 1;
  }
  return css.size();
}

size_t SkipComment(std::string_view css, size_t i) {
  const size_t end = css.find("*/", i + 2);
  return end == std::string_view::npos ? css.size() : end + 2;
}

// Comments count as space here, and any mix of the two is passed over.
size_t SkipSpace(std::string_view css, size_t i) {
  for (;;) {
    while (i < css.size() && IsSpace(css[i])) ++i;
    if (i + 1 < css.size() && css[i] == '/' && css[i + 1] == '*') {
      i = SkipComment(css, i);
      continue;
    }
    return i;
  }
}

void AppendCodePoint(std::string& out, gunichar cp) {
  // Zero, surrogates and values past U+10FFFF are no characters; replacing them keeps the output
  // valid UTF-8.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  char buffer[6];
  out.append(buffer, static_cast<size_t>(g_unichar_to_utf8(cp, buffer)));
}

// Undoes CSS escapes. In `\26 b` the digits give 0x26, the one space after them is dropped and the
// result is `&b`; without that space the b would be read as a third digit. A lone backslash at the
// end is kept.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    size_t j = i + 1;
    gunichar cp = 0;
    // j - i counts the digit about to be read, so at most six are taken.
    while (j < text.size() && j - i <= 6 && g_ascii_isxdigit(text[j]))
      cp = cp * 16 + static_cast<gunichar>(g_ascii_xdigit_value(text[j++]));
    if (j > i + 1) {
      if (j < text.size() && IsSpace(text[j])) ++j;
      AppendCodePoint(out, cp);
      // One short of the next character, because the loop's own ++i moves on from here.
      i = j - 1;
    } else if (text[j] != '\n') {
      out.push_back(text[j]);
      i = j;
    } else {
      i = j;  // an escaped line break continues the string
    }
  }
  return out;
}

// Only what a snapshot can take in: web and file addresses (data: and the add-on's own stay).
std::optional<std::string> Resolve(std::string_view address, std::string_view base) {
  if (address.empty() || address[0] == '#') return std::nullopt;  // into the document itself
  std::string trimmed(address);
  // With G_URI_FLAGS_ENCODED the percent escapes already in an address stay as written, so %2F
  // does not turn into a path separator.
  GUri* baseUri =
      g_uri_parse(std::string(base).c_str(),
                  static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED), nullptr);
  if (baseUri == nullptr) return std::nullopt;
  GUri* uri = g_uri_parse_relative(
      baseUri, trimmed.c_str(),
      static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED), nullptr);
  g_uri_unref(baseUri);
  if (uri == nullptr) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri);
  const bool inlinable = g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0 ||
                         g_strcmp0(scheme, "ftp") == 0 || g_strcmp0(scheme, "file") == 0;
  char* text = inlinable ? g_uri_to_string(uri) : nullptr;
  g_uri_unref(uri);
  if (text == nullptr) return std::nullopt;
  // As the engine names it: spaces and other bytes an address cannot hold are escaped.
  std::string out;
  // The percent sign is not in the list, so an existing escape is not escaped twice. A space
  // becomes %20, and the two UTF-8 bytes of é become %C3%A9.
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
        c == '}' || c == '^' || c == '|' || c == '\\') {
      char hex[4];
      g_snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  g_free(text);
  return out;
}

// The address of `url(...)` starting at `at` (the "u"): its raw text and the span's end.
std::optional<std::pair<std::string, size_t>> ParseUrl(std::string_view css, size_t at) {
  // The caller has already matched "url(". For `url( a.png )` at 0 the address starts at 5, the
  // closing parenthesis is at 11 and the returned end is 12.
  size_t i = at + 4;  // after "url("
  while (i < css.size() && IsSpace(css[i])) ++i;
  if (i >= css.size()) return std::nullopt;
  if (css[i] == '"' || css[i] == '\'') {
    const size_t end = SkipString(css, i);
    if (end > css.size() || end == i || css[end - 1] != css[i]) return std::nullopt;
    std::string raw = Unescape(css.substr(i + 1, end - i - 2));
    i = end;
    while (i < css.size() && IsSpace(css[i])) ++i;
    if (i >= css.size() || css[i] != ')') return std::nullopt;
    return std::make_pair(std::move(raw), i + 1);
  }
  // Unquoted form. A quote or an opening parenthesis makes it a bad address, and after white space
  // only the closing parenthesis may follow.
  const size_t start = i;
  while (i < css.size() && css[i] != ')') {
    const char c = css[i];
    if (c == '"' || c == '\'' || c == '(') return std::nullopt;
    if (IsSpace(c)) break;
    i += c == '\\' ? 2 : 1;
  }
  // The min is for a backslash as the very last character, which steps `i` one past the end.
  std::string raw = Unescape(css.substr(start, std::min(i, css.size()) - start));
  while (i < css.size() && IsSpace(css[i])) ++i;
  if (i >= css.size() || css[i] != ')') return std::nullopt;
  return std::make_pair(std::move(raw), i + 1);
}

// An @import rule starting at `at` (the "@"), its address not yet resolved.
std::optional<CssReference> ParseImport(std::string_view css, size_t at) {
  // In `@import "a.css" print;` at 0 the string runs from 8 to 15, the conditions are "print" and
  // the span ends at 22, so it includes the semicolon. At the end of the sheet the semicolon may
  // be absent.
  size_t i = SkipSpace(css, at + 7);
  if (i >= css.size()) return std::nullopt;
  CssReference ref;
  ref.kind = CssReference::kImport;
  ref.begin = at;
  if (css[i] == '"' || css[i] == '\'') {
    const size_t end = SkipString(css, i);
    if (end == i || css[end - 1] != css[i]) return std::nullopt;
    ref.address = Unescape(css.substr(i + 1, end - i - 2));
    i = end;
  } else if (StartsWithNoCase(css, i, "url(")) {
    auto url = ParseUrl(css, i);
    if (!url) return std::nullopt;
    ref.address = std::move(url->first);
    i = url->second;
  } else {
    return std::nullopt;
  }
  const size_t tail = i;
  int depth = 0;
  // Only a semicolon outside parentheses and strings ends the rule, so one inside `supports(...)`
  // stays part of the conditions.
  while (i < css.size() && !(depth == 0 && css[i] == ';')) {
    const char c = css[i];
    if (c == '"' || c == '\'') {
      i = SkipString(css, i);
      continue;
    }
    if (c == '{' || c == '}') return std::nullopt;  // not a statement
    if (c == '(') ++depth;
    if (c == ')') --depth;
    ++i;
  }
  std::string_view conditions = css.substr(tail, i - tail);
  while (!conditions.empty() && IsSpace(conditions.front())) conditions.remove_prefix(1);
  while (!conditions.empty() && IsSpace(conditions.back())) conditions.remove_suffix(1);
  ref.conditions = std::string(conditions);
  ref.end = i < css.size() ? i + 1 : css.size();
  return ref;
}

// The parenthesised text after `name` at the start of `text` ("supports(x) y" -> "x"); the rest
// is left in `text`.
std::optional<std::string> TakeFunction(std::string_view& text, std::string_view name) {
  // The name must be followed directly by its parenthesis. Inner pairs are counted, so
  // `supports((a) and (b)) print` gives "(a) and (b)" and leaves "print". When nothing is
  // returned, `text` is unchanged.
  if (!StartsWithNoCase(text, 0, name) || text.size() <= name.size() || text[name.size()] != '(')
    return std::nullopt;
  int depth = 0;
  for (size_t i = name.size(); i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) {
      std::string inner(text.substr(name.size() + 1, i - name.size() - 1));
      text.remove_prefix(i + 1);
      while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
      return inner;
    }
  }
  return std::nullopt;
}

}  // namespace

// Every return goes through Valid, so the result is valid UTF-8 without NUL bytes whatever came
// in. A byte order mark outranks any name given for the encoding.
std::string StylesheetAsUtf8(std::string_view bytes, std::string_view charset) {
  std::string encoding;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
    encoding = "utf-8";
  } else if (bytes.substr(0, 2) == "\xFE\xFF" || bytes.substr(0, 2) == "\xFF\xFE") {
    // The first byte tells the byte order, so it has to be read before the mark is removed.
    encoding = bytes[0] == '\xFE' ? "UTF-16BE" : "UTF-16LE";
    bytes.remove_prefix(2);
  } else if (auto rule = CharsetRule(bytes)) {
    encoding = EncodingName(rule->first);
    bytes.remove_prefix(rule->second);
  } else if (!charset.empty()) {
    encoding = EncodingName(charset);
  }
  std::optional<std::string> text;
  // No usable name was given. Text that is not ASCII and still passes as UTF-8 is hardly ever
  // anything else, so that is tried before windows-1252.
  if (encoding.empty()) {
    if (IsUtf8(bytes)) return Valid(bytes);
    encoding = "windows-1252";
  }
  if (encoding != "utf-8") text = Convert(bytes, encoding);
  if (!text) return Valid(bytes);
  if (auto rule = CharsetRule(*text)) text->erase(0, rule->second);  // one the mark left behind
  return Valid(*text);
}

// The references come back in the order of the text and do not overlap, because the scan resumes
// at the end of each one found. Addresses that Resolve turns down are left out, and their text is
// passed over.
std::vector<CssReference> FindCssReferences(std::string_view css, std::string_view base) {
  std::vector<CssReference> found;
  bool importsAllowed = true;
  int depth = 0;
  size_t i = 0;
  while (i < css.size()) {
    // What needs no look at all (spaces, punctuation) goes by a table, most of a sheet at once.
    while (i < css.size() && CharKind(css[i]) == kOther) ++i;
    if (i >= css.size()) break;
    const char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      i = SkipComment(css, i);
    } else if (c == '"' || c == '\'') {
      i = SkipString(css, i);
    } else if (c == '\\') {
      i += 2;
    } else if (c == '{') {
      ++depth;
      importsAllowed = false;
      ++i;
    } else if (c == '}') {
      // A stray closing brace does not take the depth below zero, which would make the depth == 0
      // test for imports fail for the rest of the sheet.
      depth = depth > 0 ? depth - 1 : 0;
      ++i;
    } else if (c == '@' && StartsWithNoCase(css, i + 1, "import") &&
               (i + 7 >= css.size() || !IsIdentChar(static_cast<unsigned char>(css[i + 7])))) {
      std::optional<CssReference> ref =
          depth == 0 && importsAllowed ? ParseImport(css, i) : std::nullopt;
      if (!ref) {
        i += 7;
        continue;
      }
      // The whole rule is stepped over, so a `url(...)` within it is not reported a second time as
      // a plain reference.
      i = ref->end;
      if (std::optional<std::string> address = Resolve(ref->address, base)) {
        ref->address = std::move(*address);
        found.push_back(std::move(*ref));
      }
    } else if (CharKind(c) == kIdent || c == '@') {
      const size_t start = i++;
      while (i < css.size() && CharKind(css[i]) == kIdent) ++i;
      if (c == '@' && i - start > 1 && !StartsWithNoCase(css, start, "@charset") &&
          !StartsWithNoCase(css, start, "@layer"))
        importsAllowed = false;  // @namespace and friends end the imports too
      // The whole identifier has to be "url": in `curl(` the run is four long and does not match.
      // On a mismatch the scan goes on from the character after the run.
      if (i - start != 3 || i >= css.size() || css[i] != '(' ||
          !StartsWithNoCase(css, start, "url"))
        continue;
      auto url = ParseUrl(css, start);
      if (!url) continue;
      i = url->second;
      if (std::optional<std::string> address = Resolve(url->first, base))
        found.push_back({CssReference::kUrl, start, url->second, std::move(*address), {}});
    } else {
      ++i;
    }
  }
  return found;
}

// Rebuilds the conditions of an import as blocks around the text. `layer(base)
// supports(display:grid) print` gives @supports outside, then @layer base, then @media print. The
// parts are looked for at the very start and in the order layer, supports, media, so `conditions`
// must come without leading space, as ParseImport leaves it. With no conditions the text is
// returned as it is.
std::string WrapImported(std::string_view conditions, std::string_view text) {
  std::string_view rest = conditions;
  std::optional<std::string> layer = TakeFunction(rest, "layer");
  // A bare `layer` makes an unnamed layer. The empty string records that, while nullopt means no
  // layer at all; the check after the fifth character keeps a longer word from matching.
  if (!layer && StartsWithNoCase(rest, 0, "layer") && (rest.size() == 5 || IsSpace(rest[5]))) {
    layer = "";
    rest.remove_prefix(5);
    while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
  }
  std::optional<std::string> supports = TakeFunction(rest, "supports");
  std::string out;
  if (supports) out += "@supports (" + *supports + ") {\n";
  if (layer) out += layer->empty() ? "@layer {\n" : "@layer " + *layer + " {\n";
  if (!rest.empty()) out += "@media " + std::string(rest) + " {\n";
  out.append(text);
  // Each closing brace repeats the test of its opening line, so the two sets must change together.
  if (!rest.empty()) out += "\n}";
  if (layer) out += "\n}";
  if (supports) out += "\n}";
  return out;
}

// An HTML style element ends at the first `</style` in any letter case, even inside a CSS string.
// Writing `<\/style` hides it from the HTML parser, while CSS reads the escaped slash in a string
// as a plain slash.
std::string GuardStyleText(std::string text) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 2)) {
    if (!StartsWithNoCase(text, at + 2, "style")) continue;
    out.append(text, from, at - from);
    out += "<\\/";
    from = at + 2;
  }
  // After a replacement `from` is at least 2, so zero means nothing was changed.
  if (from == 0) return text;
  out.append(text, from);
  return out;
}

// The result fits between either kind of quote. The space after each hex escape ends it: a quote
// followed by `a` becomes `\22 a`, where `\22a` would be the single character U+022A. Escaping `<`
// also means no `</style` can appear in the result.
std::string EscapeCssString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\22 ";
        break;
      case '\'':
        out += "\\27 ";
        break;
      case '<':
        out += "\\3c ";
        break;
      case '\n':
        out += "\\a ";
        break;
      case '\r':
        out += "\\d ";
        break;
      case '\f':
        out += "\\c ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace stashwell::capture
