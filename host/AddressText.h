#pragma once
// What the address entry and the command line turn into a page address.

#include <string>

namespace stashwell::host {

// The address to load for text the user typed or passed on the command line: text with a scheme
// stays as it is, a path that names an existing file or starts with '/', "./", "../" or "~/"
// becomes a file address (relative paths resolved against `workingDirectory`), and anything else
// (a bare host name, "host:port/path") gets "http://". Empty text gives "about:blank".
std::string NormalizeAddress(const std::string& typed, const std::string& workingDirectory);

// True for addresses whose scheme runs script or carries a whole page in itself (javascript:,
// vbscript:, data:, any case): the browser never opens them for the user or an add-on.
bool IsScriptAddress(const std::string& address);

}  // namespace stashwell::host
