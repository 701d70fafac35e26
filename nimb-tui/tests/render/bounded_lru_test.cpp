// The bounded least-recently-used cache against a plain list that keeps the use order by hand:
// scripted cases for eviction order, removal and re-touch, then long random runs of every
// operation in which both must hold the same entries in the same order with the same bytes.
#include "render/bounded_lru.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace nimb::tui {
namespace {

using Cache = BoundedLru<int, std::string>;

// The keys from the least to the most recently used.
std::vector<int> order_of(const Cache& cache) {
  return {cache.order().begin(), cache.order().end()};
}

// Evicts and returns the keys that went, in the order they went.
std::vector<int> evict(Cache& cache, std::size_t keep = 0) {
  std::vector<int> gone;
  cache.evict([&](int key, std::string&&) { gone.push_back(key); }, keep);
  return gone;
}

TEST(BoundedLru, TheLeastRecentlyUsedGoFirstAndATouchSavesAnEntry) {
  Cache cache(3, 1000);
  for (int key = 1; key <= 3; ++key) cache.insert(key, std::to_string(key), 10);
  // A lookup is not a use; a touch is.
  ASSERT_NE(cache.find(1), cache.end());
  cache.touch(cache.find(2));
  cache.touch(2);  // already the most recent
  EXPECT_EQ(order_of(cache), (std::vector<int>{1, 3, 2}));

  cache.insert(4, "4", 10);
  cache.insert(5, "5", 10);
  EXPECT_EQ(evict(cache), (std::vector<int>{1, 3}));
  EXPECT_EQ(order_of(cache), (std::vector<int>{2, 4, 5}));
  EXPECT_EQ(cache.bytes(), 30U);
}

TEST(BoundedLru, AHeldKeyKeepsItsValueAndPlace) {
  Cache cache(3, 1000);
  cache.insert(1, "one", 10);
  cache.insert(2, "two", 10);
  std::string again = "uno";
  const auto [at, inserted] = cache.insert(1, std::move(again), 99);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(at->second.value, "one");
  EXPECT_EQ(again, "uno");  // left for the caller
  EXPECT_EQ(order_of(cache), (std::vector<int>{1, 2}));
  EXPECT_EQ(cache.bytes(), 20U);
}

TEST(BoundedLru, BytesBoundEvictionAndKeptEntries) {
  Cache cache(10, 100);
  cache.insert(1, "a", 40);
  cache.insert(2, "b", 40);
  cache.insert(3, "c", 40);
  EXPECT_EQ(evict(cache), (std::vector<int>{1}));
  // An entry over the whole budget goes too, unless it is kept.
  cache.insert(4, "d", 150);
  EXPECT_EQ(evict(cache, 1), (std::vector<int>{2, 3}));
  EXPECT_EQ(order_of(cache), (std::vector<int>{4}));
  EXPECT_EQ(evict(cache), (std::vector<int>{4}));
  EXPECT_EQ(cache.size(), 0U);
  EXPECT_EQ(cache.bytes(), 0U);
}

TEST(BoundedLru, RemovalAndResizingKeepTheTotals) {
  Cache cache(10, 100);
  for (int key = 1; key <= 4; ++key) cache.insert(key, "x", 10);
  cache.erase(2);
  cache.erase(7);  // not held
  cache.erase(cache.find(4));
  cache.set_bytes(cache.find(3), 70);
  EXPECT_EQ(order_of(cache), (std::vector<int>{1, 3}));
  EXPECT_EQ(cache.bytes(), 80U);
  cache.erase_if([](int key, const std::string&) { return key == 1; });
  EXPECT_EQ(order_of(cache), (std::vector<int>{3}));
  EXPECT_EQ(cache.bytes(), 70U);
}

TEST(BoundedLru, ACopyKeepsItsOwnOrder) {
  Cache cache(3, 1000);
  for (int key = 1; key <= 3; ++key) cache.insert(key, "x", 1);
  Cache copy = cache;
  copy.touch(1);
  copy.erase(2);
  EXPECT_EQ(order_of(copy), (std::vector<int>{3, 1}));
  cache.insert(4, "x", 1);
  EXPECT_EQ(evict(cache), (std::vector<int>{1}));
  EXPECT_EQ(order_of(cache), (std::vector<int>{2, 3, 4}));
  cache = copy;
  cache.touch(3);
  EXPECT_EQ(order_of(cache), (std::vector<int>{1, 3}));
  EXPECT_EQ(order_of(copy), (std::vector<int>{3, 1}));
}

// The model: (key, bytes) from the least to the most recently used, every step a scan.
struct Model {
  struct Entry {
    int key;
    std::uint64_t bytes;
  };
  std::vector<Entry> entries;
  std::size_t max_count;
  std::uint64_t max_bytes;

  auto find(int key) { return std::ranges::find(entries, key, &Entry::key); }
  std::uint64_t total() const {
    std::uint64_t sum = 0;
    for (const Entry& e : entries) sum += e.bytes;
    return sum;
  }
  void touch(int key) {
    const auto at = find(key);
    if (at == entries.end()) return;
    const Entry e = *at;
    entries.erase(at);
    entries.push_back(e);
  }
  std::vector<int> evict(std::size_t keep) {
    std::vector<int> gone;
    while (entries.size() > keep && (entries.size() > max_count || total() > max_bytes)) {
      gone.push_back(entries.front().key);
      entries.erase(entries.begin());
    }
    return gone;
  }
};

TEST(BoundedLru, RandomRunsMatchAPlainList) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::size_t max_count = 1 + static_cast<std::size_t>(pick(8));
    const std::uint64_t max_bytes = 10 + static_cast<std::uint64_t>(pick(200));
    Cache cache(max_count, max_bytes);
    Model model{{}, max_count, max_bytes};
    for (int step = 0; step < 400; ++step) {
      const int key = pick(12);
      const auto bytes = static_cast<std::uint64_t>(pick(60));
      switch (pick(6)) {
        case 0:
          if (cache.insert(key, std::to_string(key), bytes).second) {
            model.entries.push_back({key, bytes});
          }
          break;
        case 1:
          cache.touch(key);
          model.touch(key);
          break;
        case 2:
          if (const auto at = cache.find(key); at != cache.end()) cache.touch(at);
          model.touch(key);
          break;
        case 3:
          cache.erase(key);
          if (const auto at = model.find(key); at != model.entries.end()) model.entries.erase(at);
          break;
        case 4:
          if (const auto at = cache.find(key); at != cache.end()) {
            cache.set_bytes(at, bytes);
            model.find(key)->bytes = bytes;
          }
          break;
        default: {
          const std::size_t keep = static_cast<std::size_t>(pick(2));
          ASSERT_EQ(evict(cache, keep), model.evict(keep)) << "step " << step;
        }
      }
      std::vector<int> keys;
      for (const Model::Entry& e : model.entries) keys.push_back(e.key);
      ASSERT_EQ(order_of(cache), keys) << "step " << step;
      ASSERT_EQ(cache.size(), keys.size());
      ASSERT_EQ(cache.bytes(), model.total()) << "step " << step;
      for (const int held : keys) ASSERT_EQ(cache.find(held)->second.value, std::to_string(held));
    }
  }
}

}  // namespace
}  // namespace nimb::tui
