#include "capture/InternetShortcut.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace stashwell {
namespace {

constexpr char kSection[] = "InternetShortcut";
constexpr char kUrlKey[] = "URL";

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> Convert(std::string_view bytes, const char* from) {
  gsize written = 0;
  GCharPtr converted(g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", from,
                               nullptr, &written, nullptr));
  if (!converted) return std::nullopt;
  return std::string(converted.get(), written);
}

}  // namespace

std::string LegacyTextAsUtf8(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
    return std::string(bytes);
  }
  // Windows-1252 leaves five bytes undefined; Latin-1 takes every byte, so nothing is lost.
  if (auto text = Convert(bytes, "WINDOWS-1252")) return *text;
  return Convert(bytes, "ISO-8859-1").value_or(std::string());
}

namespace {

// The file's text as UTF-8, whatever of the usual encodings it came in.
std::optional<std::string> AsUtf8(std::string_view bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  else if (StartsWith(bytes, "\xFF\xFE"))
    return Convert(bytes.substr(2), "UTF-16LE");
  else if (StartsWith(bytes, "\xFE\xFF"))
    return Convert(bytes.substr(2), "UTF-16BE");
  return LegacyTextAsUtf8(bytes);
}

// Only the first URL= of the [InternetShortcut] section, in a form GKeyFile accepts: canonical
// section and key names. The section's other keys are left behind, so that a line GKeyFile would
// refuse (a stray NUL, an odd key) cannot cost the address.
std::string ShortcutSectionOnly(std::string_view text) {
  std::string out;
  bool inSection = false;
  bool sectionWritten = false;
  bool urlWritten = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (StartsWith(line, "[")) {
      std::size_t close = line.find(']');
      inSection = close != std::string_view::npos &&
                  EqualsIgnoringCase(Trim(line.substr(1, close - 1)), kSection);
      if (inSection && !sectionWritten) out += "[InternetShortcut]\n";
      sectionWritten = sectionWritten || inSection;
      continue;
    }
    std::size_t equals = line.find('=');
    if (!inSection || equals == std::string_view::npos || equals == 0) continue;
    std::string key(Trim(line.substr(0, equals)));
    if (key.find_first_of("[]") != std::string::npos) continue;
    if (urlWritten || !EqualsIgnoringCase(key, kUrlKey)) continue;
    urlWritten = true;
    out += std::string(kUrlKey) + "=" + std::string(Trim(line.substr(equals + 1))) + "\n";
  }
  return out;
}

std::nullopt_t Fail(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

// Why IsImportableAddress refused `address`, for the reader's note.
const char* RefusalReason(std::string_view address) {
  if (address.size() > kMaxShortcutAddressBytes) return "address too long";
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7F) return "control character in the address";
  }
  return "script or inline-content address (javascript:, vbscript:, data:) refused";
}

}  // namespace

bool IsImportableAddress(std::string_view address) {
  if (address.empty() || address.size() > kMaxShortcutAddressBytes) return false;
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  std::string text(address);
  GCharPtr scheme(g_uri_parse_scheme(text.c_str()));
  if (!scheme) return true;
  for (const char* refused : {"javascript", "vbscript", "data"}) {
    if (g_ascii_strcasecmp(scheme.get(), refused) == 0) return false;
  }
  return true;
}

std::optional<std::string> ParseInternetShortcut(std::string_view bytes, std::string* why) {
  std::optional<std::string> text = AsUtf8(bytes);
  if (!text) return Fail(why, "not text in a known encoding");
  std::string section = ShortcutSectionOnly(*text);
  if (section.empty()) return Fail(why, "no [InternetShortcut] section");
  std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), section.data(), section.size(), G_KEY_FILE_NONE,
                                 nullptr)) {
    return Fail(why, "unreadable [InternetShortcut] section");
  }
  // The raw value: shortcut addresses are not escaped the GKeyFile way (think "file:///C:\x").
  GCharPtr value(g_key_file_get_value(file.get(), kSection, kUrlKey, nullptr));
  if (!value || *value == '\0') return Fail(why, "no URL= address");
  if (!IsImportableAddress(value.get())) return Fail(why, RefusalReason(value.get()));
  return std::string(value.get());
}

std::optional<std::string> ReadInternetShortcut(const std::string& path, std::string* why) {
  // Opened without blocking and checked on the open file, so that a file swapped for a FIFO or a
  // device after the folder was listed can neither hang the walk nor be read.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(why, "not a readable file");
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return Fail(why, "not a readable file");
  }
  if (static_cast<std::size_t>(info.st_size) > kMaxShortcutFileBytes) {
    close(fd);
    return Fail(why, "file too large for a shortcut");
  }
  std::string contents(kMaxShortcutFileBytes + 1, '\0');
  std::size_t length = 0;
  while (length < contents.size()) {
    ssize_t got = read(fd, contents.data() + length, contents.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  close(fd);
  if (length > kMaxShortcutFileBytes) return Fail(why, "file too large for a shortcut");
  contents.resize(length);
  return ParseInternetShortcut(contents, why);
}

}  // namespace stashwell
