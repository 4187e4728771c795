/*
 * Finds nonce-marked tokens in a snapshot's text and writes in each one's place an already encoded
 * value, a sheet's text or an escaped address. The search yields uses in text order that never
 * overlap, and the filling step relies on this to copy the stretches between them in a single
 * forward walk. Separately, resource bytes are turned into base64 data: addresses, built directly
 * as two-byte units and narrowed to plain text when a caller wants that. The functions share no
 * state; a token's context letters carry all that the escaping needs to know.
 */
#include "capture/ResourceTokens.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include "capture/StylesheetText.h"

namespace stashwell::capture {
namespace {

std::string EscapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Applies one escape per context letter, innermost first, since each outer layer must protect what
// the inner one produced. With "aa", an & becomes &amp; and then &amp;amp;. Any letter other than
// 'a' gets the CSS string escape, so a leading "s" has to be removed beforehand.
std::string EscapeFor(std::string_view contexts, std::string text) {
  for (char context : contexts) text = context == 'a' ? EscapeAttribute(text) : EscapeCssString(text);
  return text;
}

struct Token {
  size_t length = 0;  // 0: not a token
  // A view into the searched text, valid only as long as that text is.
  std::string_view contexts;
  size_t index = 0;
};

// The token starting at `at` (just after the nonce), within `rest`. A sheet's text ("s") stands
// innermost only.
Token ParseToken(std::string_view rest) {
  // For "sa12_" this gives contexts "sa", index 12 and length 5. The limit of 16 counts a leading
  // "s" too.
  size_t i = rest.empty() || rest[0] != 's' ? 0 : 1;
  while (i < rest.size() && (rest[i] == 'a' || rest[i] == 'c') && i < 16) ++i;
  Token token;
  token.contexts = rest.substr(0, i);
  const size_t digits = i;
  size_t index = 0;
  // At most nine digits keep the index within 32 bits; with a tenth, the underscore test below
  // fails and the text is not a token.
  while (i < rest.size() && g_ascii_isdigit(rest[i]) && i - digits < 9) {
    index = index * 10 + static_cast<size_t>(rest[i] - '0');
    ++i;
  }
  if (i == digits || i >= rest.size() || rest[i] != '_') return {};
  token.length = i + 1;
  token.index = index;
  return token;
}

// `mimeType` cut to the characters a media type has ("application/octet-stream" when nothing
// is left).
std::string MediaType(std::string_view mimeType) {
  std::string type;
  for (char c : mimeType.substr(0, mimeType.find(';'))) {
    if (g_ascii_isalnum(c) || c == '/' || c == '.' || c == '+' || c == '-' || c == '_')
      type.push_back(g_ascii_tolower(c));
  }
  // A type without a slash is replaced as well, not only an empty one.
  if (type.empty() || type.find('/') == std::string::npos) type = "application/octet-stream";
  return type;
}

}  // namespace

std::string DataAddressUnits(std::string_view mimeType, std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string prefix = "data:" + MediaType(mimeType) + ";base64,";
  // Rounds up, as a partial group still takes four characters: 4 bytes make 2 groups, so 8
  // characters or 16 output bytes.
  const size_t groups = (bytes.size() + 2) / 3;
  // Zeroed: every unit's high byte is 0, and only the low bytes are written.
  std::string out(2 * (prefix.size() + 4 * groups), '\0');
  char* w = out.data();
  for (char c : prefix) *w = c, w += 2;
  // Unsigned, so that bytes from 0x80 up do not sign-extend into their neighbours' bits.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t whole = bytes.size() / 3 * 3;
  for (size_t i = 0; i < whole; i += 3, w += 8) {
    // Bytes 4D 61 6E give the six-bit values 19, 22, 5 and 46, written as "TWFu".
    const uint32_t v = uint32_t{s[i]} << 16 | uint32_t{s[i + 1]} << 8 | s[i + 2];
    w[0] = kAlphabet[v >> 18];
    w[2] = kAlphabet[(v >> 12) & 63];
    w[4] = kAlphabet[(v >> 6) & 63];
    w[6] = kAlphabet[v & 63];
  }
  // One or two bytes are left over: 4D alone becomes "TQ==", while two bytes give three characters
  // and one '='.
  if (whole < bytes.size()) {
    const bool two = bytes.size() - whole == 2;
    const uint32_t v = uint32_t{s[whole]} << 16 | (two ? uint32_t{s[whole + 1]} << 8 : 0);
    w[0] = kAlphabet[v >> 18];
    w[2] = kAlphabet[(v >> 12) & 63];
    w[4] = two ? kAlphabet[(v >> 6) & 63] : '=';
    w[6] = '=';
  }
  return out;
}

std::string NarrowUnits(std::string_view units) {
  // Keeps the low byte of each pair; an odd last byte would be dropped.
  std::string out(units.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = units[2 * i];
  return out;
}

std::string DataAddress(std::string_view mimeType, std::string_view bytes) {
  return NarrowUnits(DataAddressUnits(mimeType, bytes));
}

std::vector<TokenUse> FindResourceTokens(std::string_view text, std::string_view nonce) {
  std::vector<TokenUse> uses;
  // An empty nonce would match at every position without advancing, and the loop below would not
  // end.
  if (nonce.empty()) return uses;
  // The nonce is some thirty characters long: most of a large text is skipped, not compared.
  const std::boyer_moore_horspool_searcher search(nonce.begin(), nonce.end());
  auto next = [&](size_t from) {
    const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), search);
    return found == text.end() ? std::string_view::npos
                               : static_cast<size_t>(found - text.begin());
  };
  for (size_t at = next(0); at != std::string_view::npos;) {
    const size_t after = at + nonce.size();
    const Token token = ParseToken(text.substr(after));
    if (token.length == 0) {
      // Resumes right after the nonce, so a real token directly behind a malformed one is still
      // found.
      at = next(after);
      continue;
    }
    const bool sheet = !token.contexts.empty() && token.contexts[0] == 's';
    // The "s" is dropped here, leaving only letters that EscapeFor understands.
    uses.push_back({token.index, sheet, at, after + token.length,
                    std::string(token.contexts.substr(sheet ? 1 : 0))});
    at = next(after + token.length);
  }
  return uses;
}

std::string TokenText(const TokenUse& use, const std::string& address, const std::string* sheet) {
  if (!use.sheet) return EscapeFor(use.contexts, address);
  // A style element's text: the sheet written in, else an import of its own address.
  if (sheet != nullptr) return use.contexts.empty() ? *sheet : EscapeFor(use.contexts, *sheet);
  // The address is escaped for the CSS string first, then the whole rule for its surroundings;
  // inside an attribute its quotes become &quot;.
  return EscapeFor(use.contexts, "@import url(\"" + EscapeCssString(address) + "\");");
}

std::string FillResourceTokens(std::string_view text, std::string_view nonce,
                               const std::vector<std::string>& addresses,
                               const std::vector<std::optional<std::string>>& inlined,
                               const std::vector<std::optional<std::string>>& sheets) {
  std::vector<TokenUse> uses = FindResourceTokens(text, nonce);
  // Only an estimate: a value used by several tokens is counted once and growth from escaping not
  // at all, in which case the string reallocates.
  size_t size = text.size();
  for (const std::optional<std::string>& value : inlined) size += value ? value->size() : 0;
  for (const std::optional<std::string>& value : sheets) size += value ? value->size() : 0;
  std::string out;
  out.reserve(size);
  size_t from = 0;
  for (const TokenUse& use : uses) {
    const size_t i = use.index;
    // `from` does not move, so the token is copied along with the next stretch of text.
    if (i >= addresses.size()) continue;  // stays as it is
    out.append(text.substr(from, use.begin - from));
    from = use.end;
    // Inlined values go in unescaped whatever the contexts, so they must hold no character that
    // needs it; the output of DataAddress has no quotes, ampersands, backslashes or angle
    // brackets. The bounds checks let `inlined` and `sheets` be shorter than `addresses`, or
    // empty.
    if (!use.sheet && i < inlined.size() && inlined[i])
      out += *inlined[i];
    else
      out += TokenText(use, addresses[i], use.sheet && i < sheets.size() && sheets[i] ? &*sheets[i]
                                                                                      : nullptr);
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace stashwell::capture
