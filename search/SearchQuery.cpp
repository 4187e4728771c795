/*
 * Turns typed text into a full-text expression and an optional host filter. ParseReaderQuery first
 * makes the input valid UTF-8, which the character loops depend on, then cuts it into terms, and
 * finally joins them as quoted literals. HostOfAddress is used for the site: filter through
 * SiteHost.
 */
#include "search/SearchQuery.h"

#include <glib.h>

#include <vector>

#include "search/CjkText.h"

namespace stashwell::search {

namespace {

struct Term {
  std::string text;
  bool prefix = false;  // the word the reader is still typing
};

bool HasWordCharacter(std::string_view utf8) {
  for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
    if (g_unichar_isalnum(g_utf8_get_char(p))) return true;
  }
  return false;
}

// One FTS string literal: double quotes doubled, control characters dropped, CJK split.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : SplitCjkRuns(text)) {
    if (static_cast<unsigned char>(c) < 0x20) continue;
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string SiteHost(std::string_view value) {
  std::string host = HostOfAddress(value);
  if (host.empty()) host = HostOfAddress("http://" + std::string(value));
  return host;
}

// A prefix of fewer than three letters; a CJK character is a whole word of its own.
bool IsShortPrefix(std::string_view utf8) {
  long letters = 0;
  for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (IsCjkCharacter(c)) return false;
    if (g_unichar_isalnum(c)) ++letters;
  }
  return letters < 3;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::string HostOfAddress(std::string_view address) {
  GUri* uri = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return {};
  const char* host = g_uri_get_host(uri);
  std::string out;
  if (host != nullptr) {
    gchar* lower = g_ascii_strdown(host, -1);
    out = lower;
    g_free(lower);
  }
  g_uri_unref(uri);
  return out;
}

ParsedQuery ParseReaderQuery(std::string_view typed) {
  gchar* valid = g_utf8_make_valid(typed.data(), static_cast<gssize>(typed.size()));
  const std::string text = valid;
  g_free(valid);

  ParsedQuery query;
  std::vector<Term> terms;
  size_t i = 0;
  // The limit ends the whole scan, so a site: word after the 32nd term is not read either.
  while (i < text.size() && static_cast<int>(terms.size()) < kMaxQueryTerms) {
    if (IsSpace(text[i])) {
      ++i;
      continue;
    }
    if (text[i] == '"') {
      size_t close = text.find('"', i + 1);
      // Without a closing quote the phrase takes the rest of the text.
      size_t end = close == std::string::npos ? text.size() : close;
      terms.push_back({text.substr(i + 1, end - i - 1), false});
      i = close == std::string::npos ? text.size() : close + 1;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    std::string word = text.substr(i, end - i);
    // A bare "site:" stays an ordinary term, and the last of several site: words wins.
    if (g_ascii_strncasecmp(word.c_str(), "site:", 5) == 0 && word.size() > 5)
      query.host = SiteHost(std::string_view(word).substr(5));
    else
      terms.push_back({word, end == text.size()});
    i = end;
  }
  // A term without a letter or digit has no words to look for.
  std::erase_if(terms, [](const Term& t) { return !HasWordCharacter(t.text); });

  // Typing foo "bar baz" qu without a space after it gives "foo" "bar baz" "qu" *, with
  // shortPrefix set. Only the last word can be a prefix, so the star ends the expression.
  for (const Term& term : terms) {
    if (!query.match.empty()) query.match += ' ';
    query.match += Quoted(term.text);
    if (term.prefix) {
      query.match += " *";
      query.shortPrefix = IsShortPrefix(term.text);
    }
  }
  return query;
}

}  // namespace stashwell::search
