#pragma once
// Internet Shortcut files (.url): the public INI format whose [InternetShortcut] section holds the
// address as URL=. Real files are lax, so the reader takes UTF-8 with or without a byte-order
// mark, UTF-16 with one, legacy 8-bit text (as Windows-1252), CRLF or LF line ends, stray lines,
// and any letter case in the section and key names; the first URL= of the section wins, as it does
// for the platform's own reader.

#include <optional>
#include <string>
#include <string_view>

namespace stashwell {

// Largest shortcut file read; real ones are a few hundred bytes.
inline constexpr std::size_t kMaxShortcutFileBytes = 64 * 1024;
// Longest address taken from a shortcut.
inline constexpr std::size_t kMaxShortcutAddressBytes = 16 * 1024;

// The address of a shortcut file's content; nothing, with the reason in `why`, when it has no
// [InternetShortcut] section, no usable URL= or an address that may not be imported.
std::optional<std::string> ParseInternetShortcut(std::string_view bytes, std::string* why);

// Reads the file at `path` (a regular file of at most kMaxShortcutFileBytes) and parses it.
std::optional<std::string> ReadInternetShortcut(const std::string& path, std::string* why);

// 8-bit text as UTF-8: unchanged when it is valid UTF-8, else read as Windows-1252 (Latin-1 for
// the bytes that code page leaves undefined). Also for file names made on another system.
std::string LegacyTextAsUtf8(std::string_view bytes);

// True for an address that may enter the collection: no control characters, not too long, and
// not a script or inline-content scheme (javascript:, vbscript:, data:). An address without a
// scheme (a bare host) is accepted; navigation gives it one.
bool IsImportableAddress(std::string_view address);

}  // namespace stashwell
