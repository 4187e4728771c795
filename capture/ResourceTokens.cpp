#include "capture/ResourceTokens.h"

#include <glib.h>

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

std::string EscapeFor(std::string_view contexts, std::string text) {
  for (char context : contexts) text = context == 'a' ? EscapeAttribute(text) : EscapeCssString(text);
  return text;
}

struct Token {
  size_t length = 0;  // 0: not a token
  std::string_view contexts;
  size_t index = 0;
};

// The token starting at `at` (just after the nonce), within `rest`. A sheet's text ("s") stands
// innermost only.
Token ParseToken(std::string_view rest) {
  size_t i = rest.empty() || rest[0] != 's' ? 0 : 1;
  while (i < rest.size() && (rest[i] == 'a' || rest[i] == 'c') && i < 16) ++i;
  Token token;
  token.contexts = rest.substr(0, i);
  const size_t digits = i;
  size_t index = 0;
  while (i < rest.size() && g_ascii_isdigit(rest[i]) && i - digits < 9) {
    index = index * 10 + static_cast<size_t>(rest[i] - '0');
    ++i;
  }
  if (i == digits || i >= rest.size() || rest[i] != '_') return {};
  token.length = i + 1;
  token.index = index;
  return token;
}

}  // namespace

std::string DataAddress(std::string_view mimeType, std::string_view bytes) {
  std::string type;
  for (char c : mimeType.substr(0, mimeType.find(';'))) {
    if (g_ascii_isalnum(c) || c == '/' || c == '.' || c == '+' || c == '-' || c == '_')
      type.push_back(g_ascii_tolower(c));
  }
  if (type.empty() || type.find('/') == std::string::npos) type = "application/octet-stream";
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = "data:" + type + ";base64," + encoded;
  g_free(encoded);
  return out;
}

std::vector<TokenUse> FindResourceTokens(std::string_view text, std::string_view nonce) {
  std::vector<TokenUse> uses;
  if (nonce.empty()) return uses;
  for (size_t at = text.find(nonce); at != std::string_view::npos;
       at = text.find(nonce, at + nonce.size())) {
    Token token = ParseToken(text.substr(at + nonce.size()));
    if (token.length == 0) continue;
    const bool sheet = !token.contexts.empty() && token.contexts[0] == 's';
    uses.push_back({token.index, sheet});
  }
  return uses;
}

std::string FillResourceTokens(std::string_view text, std::string_view nonce,
                               const std::vector<std::string>& addresses,
                               const std::vector<std::optional<std::string>>& inlined,
                               const std::vector<std::optional<std::string>>& sheets) {
  if (nonce.empty()) return std::string(text);
  size_t size = text.size();
  for (const std::optional<std::string>& value : inlined) size += value ? value->size() : 0;
  for (const std::optional<std::string>& value : sheets) size += value ? value->size() : 0;
  std::string out;
  out.reserve(size);
  size_t from = 0;
  while (from < text.size()) {
    const size_t at = text.find(nonce, from);
    if (at == std::string_view::npos) break;
    const size_t after = at + nonce.size();
    Token token = ParseToken(text.substr(after));
    out.append(text.substr(from, after - from));
    from = after;
    if (token.length == 0 || token.index >= addresses.size()) continue;
    out.resize(out.size() - nonce.size());
    const size_t i = token.index;
    if (!token.contexts.empty() && token.contexts[0] == 's') {
      // A style element's text: the sheet written in, else an import of its own address.
      const std::string_view outer = token.contexts.substr(1);
      if (i < sheets.size() && sheets[i])
        out += outer.empty() ? *sheets[i] : EscapeFor(outer, *sheets[i]);
      else
        out += EscapeFor(outer, "@import url(\"" + EscapeCssString(addresses[i]) + "\");");
    } else if (i < inlined.size() && inlined[i]) {
      out += *inlined[i];
    } else {
      out += EscapeFor(token.contexts, addresses[i]);
    }
    from = after + token.length;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace stashwell::capture
