/*
 * Builds the expected mark line by hand from the address and its length and compares it byte for
 * byte, then tries which addresses count as web addresses and which base a bare or empty host
 * gets.
 */
#include "capture/SavedText.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace stashwell::capture {
namespace {

TEST(SavedText, MarkLineCarriesTheAddressAndItsLength) {
  char expected[64];
  // Zero-padded to four digits, so 25 characters print as 0025.
  std::snprintf(expected, sizeof expected, "<!-- saved from url=(%04zu)", SavedFromUrl().size());
  const std::string& line = SavedMarkLine();
  EXPECT_EQ(line, std::string(expected) + std::string(SavedFromUrl()) + " -->\r\n");
  EXPECT_EQ(SavedFromUrl().size(), 25u) << "the shipped address";
  EXPECT_EQ(line.rfind("<!-- saved from url=(0025)http", 0), 0u);
}

TEST(SavedText, WebAddressesAndBase) {
  struct Row {
    const char* address;
    bool web;
  } rows[] = {
      {"http://example.com/", true},        {"https://example.com:8443/a/b", true},
      {"ftp://files.example/", true},       {"file:///home/me/http://inside/page.html", true},
      {"file:///home/me/page.html", false}, {"about:blank", false},
      {"HTTP://EXAMPLE.COM/", false},       {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(IsWebAddress(row.address), row.web) << row.address;
  EXPECT_EQ(BaseHref("example.com"), "http://example.com");
  EXPECT_EQ(BaseHref(""), "http://");
}

}  // namespace
}  // namespace stashwell::capture
