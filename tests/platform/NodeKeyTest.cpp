/*
 * Checks that new keys have a fixed form and do not repeat, and that only plain keys of limited
 * length are turned into snapshot paths.
 */
#include "platform/keys/NodeKey.h"

#include <gtest/gtest.h>

#include <set>

namespace stashwell {
namespace {

TEST(NodeKey, NewKeysAreThirtyTwoLowerHexDigitsAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string key = NewNodeKey();
    ASSERT_EQ(key.size(), 32u) << key;
    for (char c : key) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(NodeKey, OnlyPlainKeysBecomeSnapshotPaths) {
  EXPECT_EQ(SnapshotRelativePath("0123abcdEF"), "Stashwell/0123abcdEF.html");
  EXPECT_EQ(SnapshotPath("/data/", "abc"), "/data/Stashwell/abc.html");
  for (const char* bad : {"", "../x", "a/b", "a.b", "a b", "..", "k\xC3\xA9", "a\\b"})
    EXPECT_FALSE(SnapshotRelativePath(bad)) << '"' << bad << '"';
  // The limit is 64 characters inclusive: 65 are refused and 64 pass. The loop above covers the
  // lower end with the empty key.
  EXPECT_FALSE(SnapshotRelativePath(std::string(65, 'a')));
  EXPECT_TRUE(SnapshotRelativePath(std::string(64, 'a')));
}

}  // namespace
}  // namespace stashwell
