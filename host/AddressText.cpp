/*
 * Turns what a user typed into an address to open. The tests run from certain to doubtful: a known
 * scheme is kept as it is, then a path or an existing file becomes a file address, and what
 * remains is taken for a host name. A separate check picks out addresses whose scheme carries its
 * content or script in the address itself.
 */
#include "host/AddressText.h"

#include <glib.h>

#include <array>
#include <string_view>

namespace stashwell::host {
namespace {

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// "localhost:8080" parses as scheme "localhost", so only schemes a browser knows count as schemes
// when the text has no "//" after the colon.
bool HasKnownScheme(const std::string& text) {
  g_autofree gchar* scheme = g_uri_parse_scheme(text.c_str());
  if (scheme == nullptr) return false;
  std::string lower(scheme);
  for (char& c : lower) c = g_ascii_tolower(c);
  if (text.compare(lower.size(), 3, "://") == 0) return true;
  // Script schemes count too, so that the window can refuse them instead of searching for a
  // host named "javascript".
  constexpr std::array<std::string_view, 8> kOpaque = {
      "about", "data", "mailto", "blob", "view-source", "file", "javascript", "vbscript"};
  for (auto known : kOpaque)
    if (lower == known) return true;
  return false;
}

// The text must not be empty; NormalizeAddress has handled that case before.
bool LooksLikePath(const std::string& text) {
  return text[0] == '/' || text.rfind("./", 0) == 0 || text.rfind("../", 0) == 0 ||
         text.rfind("~/", 0) == 0 || text == "." || text == "..";
}

std::string AbsolutePath(const std::string& text, const std::string& workingDirectory) {
  std::string path = text;
  // Dropping only the tilde keeps the slash, so "~/a.html" becomes the home folder plus "/a.html".
  if (path.rfind("~/", 0) == 0) path = std::string(g_get_home_dir()) + path.substr(1);
  g_autofree gchar* absolute = g_canonicalize_filename(path.c_str(), workingDirectory.c_str());
  return absolute;
}

std::string FileAddress(const std::string& absolutePath) {
  g_autofree gchar* uri = g_filename_to_uri(absolutePath.c_str(), nullptr, nullptr);
  if (uri == nullptr) return "about:blank";
  return uri;
}

}  // namespace

std::string NormalizeAddress(const std::string& typed, const std::string& workingDirectory) {
  std::string text = Trimmed(typed);
  if (text.empty()) return "about:blank";
  if (HasKnownScheme(text)) return text;
  std::string absolute = AbsolutePath(text, workingDirectory);
  if (LooksLikePath(text) || g_file_test(absolute.c_str(), G_FILE_TEST_EXISTS))
    return FileAddress(absolute);
  return "http://" + text;
}

bool IsScriptAddress(const std::string& address) {
  // Trimmed and lowered like typed text, so that " JavaScript:" is recognized too.
  g_autofree gchar* scheme = g_uri_parse_scheme(Trimmed(address).c_str());
  if (scheme == nullptr) return false;
  std::string lower(scheme);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower == "javascript" || lower == "vbscript" || lower == "data";
}

}  // namespace stashwell::host
