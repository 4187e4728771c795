#include "capture/ResourceTokens.h"

#include <glib.h>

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

// Inside a double-quoted CSS string, which may itself stand in a style element's text.
std::string EscapeCssString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\22 "; break;
      case '\'': out += "\\27 "; break;
      case '<': out += "\\3c "; break;
      case '\n': out += "\\a "; break;
      case '\r': out += "\\d "; break;
      case '\f': out += "\\c "; break;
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

// The token starting at `at` (just after the nonce), within `rest`.
Token ParseToken(std::string_view rest) {
  size_t i = 0;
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

std::string FillResourceTokens(std::string_view text, std::string_view nonce,
                               const std::vector<std::string>& addresses,
                               const std::vector<std::optional<std::string>>& inlined) {
  if (nonce.empty()) return std::string(text);
  size_t size = text.size();
  for (const std::optional<std::string>& value : inlined) size += value ? value->size() : 0;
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
    if (token.index < inlined.size() && inlined[token.index])
      out += *inlined[token.index];
    else
      out += EscapeFor(token.contexts, addresses[token.index]);
    from = after + token.length;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace stashwell::capture
