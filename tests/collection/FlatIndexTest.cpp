// The binding's flat hash table, against a std::unordered_map doing the same operations: keys
// that share a probe run (entries moved back on erase), keys at the ends of the table, growth.

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "collection/FlatIndex.h"

namespace stashwell {
namespace {

void ExpectSame(const FlatIndex& index,
                const std::unordered_map<std::uint64_t, std::uint64_t>& reference,
                std::uint64_t keys) {
  EXPECT_EQ(index.Size(), reference.size());
  for (std::uint64_t key = 0; key < keys; ++key) {
    auto found = reference.find(key);
    EXPECT_EQ(index.Find(key), found == reference.end() ? 0 : found->second) << "key " << key;
  }
  std::size_t visited = 0;
  index.ForEach([&](std::uint64_t key, std::uint64_t value) {
    ++visited;
    EXPECT_EQ(reference.at(key), value) << "key " << key;
  });
  EXPECT_EQ(visited, reference.size());
}

TEST(FlatIndexTest, AgreesWithAHashMapThroughSetsReplacesAndErases) {
  struct Case {
    std::uint64_t keys;  // keys drawn from [0, keys): few keys make long probe runs
    int operations;
  };
  for (const Case& c : {Case{8, 400}, Case{40, 4000}, Case{5000, 40000}}) {
    SCOPED_TRACE(c.keys);
    FlatIndex index;
    std::unordered_map<std::uint64_t, std::uint64_t> reference;
    std::mt19937_64 random(c.keys);
    for (int i = 0; i < c.operations; ++i) {
      const std::uint64_t key = random() % c.keys;
      if (random() % 3 == 0) {
        EXPECT_EQ(index.Erase(key), reference.erase(key) == 1) << "key " << key;
      } else {
        const std::uint64_t value = random() | 1;
        index.Set(key, value);
        reference[key] = value;
      }
      if (i % 97 == 0) ExpectSame(index, reference, c.keys);
    }
    ExpectSame(index, reference, c.keys);
  }
}

TEST(FlatIndexTest, ReserveKeepsEntriesAndClearEmpties) {
  FlatIndex index;
  EXPECT_EQ(index.Find(7), 0u) << "an empty table";
  EXPECT_FALSE(index.Erase(7));
  for (std::uint64_t key = 1; key <= 100; ++key) index.Set(key << 40, key);
  index.Reserve(10000);
  for (std::uint64_t key = 1; key <= 100; ++key) EXPECT_EQ(index.Find(key << 40), key);
  index.Reserve(10);  // never shrinks
  EXPECT_EQ(index.Find(100ull << 40), 100u);
  index.Clear();
  EXPECT_EQ(index.Size(), 0u);
  EXPECT_EQ(index.Find(1ull << 40), 0u);
  index.Set(3, 4);
  EXPECT_EQ(index.Find(3), 4u);
}

}  // namespace
}  // namespace stashwell
