/*
 * Runs tables of sample text through NormalizeAddress, which turns typed text into an address, and
 * IsScriptAddress, which spots script addresses. The two are separate steps: normalizing hands a
 * script address back unchanged, so refusing it depends on the second check.
 */
#include "host/AddressText.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace stashwell::host {
namespace {

TEST(AddressText, TypedTextBecomesAnAddress) {
  test::TempHome temp;
  // The blank in the name lets one row cover two rules: an existing file is found without a
  // leading "./", and its path is percent-encoded, "page one.html" ending as "/page%20one.html".
  test::WriteFile(temp.root() + "/page one.html", "<p>x</p>");
  const std::string cwd = temp.root();
  struct Row {
    const char* name;
    std::string typed;
    std::string expected;
  } rows[] = {
      {"web address stays", "https://example.org/a?b=1", "https://example.org/a?b=1"},
      {"blanks trimmed", "  http://example.org/ \n", "http://example.org/"},
      {"bare host gets a scheme", "example.org", "http://example.org"},
      {"host with port gets a scheme", "localhost:8080/x", "http://localhost:8080/x"},
      {"address with ip and port", "127.0.0.1:9/p", "http://127.0.0.1:9/p"},
      {"about page stays", "about:blank", "about:blank"},
      {"mail address stays", "mailto:a@b.c", "mailto:a@b.c"},
      {"file address stays", "file:///etc/hostname", "file:///etc/hostname"},
      {"absolute path", "/no/such/dir/x.html", "file:///no/such/dir/x.html"},
      {"relative existing file", "page one.html", "file://" + cwd + "/page%20one.html"},
      {"dot relative path", "./missing.html", "file://" + cwd + "/missing.html"},
      {"empty", "   ", "about:blank"},
      {"script address stays as typed, to be refused", "javascript:alert(1)",
       "javascript:alert(1)"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(NormalizeAddress(row.typed, cwd), row.expected) << row.name;
}

TEST(AddressText, ScriptAddressesAreRecognisedInAnyCase) {
  for (const char* address : {"javascript:alert(1)", " JavaScript:x", "vbscript:x", "DATA:text/html,x"})
    EXPECT_TRUE(IsScriptAddress(address)) << address;
  // Only the scheme counts. A host called "javascript.example" is an ordinary web address, and
  // empty text is no script address either.
  for (const char* address : {"http://javascript.example/", "example.org", "file:///tmp/a", ""})
    EXPECT_FALSE(IsScriptAddress(address)) << address;
}

}  // namespace
}  // namespace stashwell::host
