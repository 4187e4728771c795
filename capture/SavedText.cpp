#include "capture/SavedText.h"

#include <cstdio>

#if !defined(STASHWELL_SAVED_FROM_URL) || !defined(STASHWELL_SAVED_FROM_URL_LENGTH)
#error "STASHWELL_SAVED_FROM_URL and its length must be set by the build"
#endif

namespace stashwell::capture {
namespace {

constexpr std::string_view kSavedFromUrl = STASHWELL_SAVED_FROM_URL;
// The bracketed number of the mark is the address's length; the build computes it, and this
// check keeps the two from drifting apart.
static_assert(kSavedFromUrl.size() == STASHWELL_SAVED_FROM_URL_LENGTH);
static_assert(kSavedFromUrl.size() <= 9999);

}  // namespace

std::string_view SavedFromUrl() { return kSavedFromUrl; }

const std::string& SavedMarkLine() {
  static const std::string line = [] {
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", kSavedFromUrl.size());
    return "<!-- saved from url=(" + std::string(length) + ")" + std::string(kSavedFromUrl) +
           " -->\r\n";
  }();
  return line;
}

bool IsWebAddress(std::string_view address) {
  for (std::string_view scheme : {"http://", "ftp://", "https://"}) {
    if (address.find(scheme) != std::string_view::npos) return true;
  }
  return false;
}

std::string BaseHref(std::string_view hostname) { return "http://" + std::string(hostname); }

}  // namespace stashwell::capture
