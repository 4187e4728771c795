#pragma once
// The fixed parts of a snapshot's text: the mark line and the base element's address.

#include <string>
#include <string_view>

namespace stashwell::capture {

// The fixed internet address every snapshot is marked as saved from (a build setting).
std::string_view SavedFromUrl();
// "<!-- saved from url=(NNNN)" SavedFromUrl " -->\r\n", NNNN its length in four digits.
const std::string& SavedMarkLine();
// True when the address contains "http://", "ftp://" or "https://" anywhere (case-sensitive).
bool IsWebAddress(std::string_view address);
// "http://" followed by the host name (nothing more when it is empty).
std::string BaseHref(std::string_view hostname);

}  // namespace stashwell::capture
