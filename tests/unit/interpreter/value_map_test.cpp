// The string-keyed map behind map values: insertion order, lookups, replacement and
// removal, at sizes whose arrays come from the heap and sizes whose arrays are mapped
// pages of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/value.h"

namespace vemo {
namespace {

std::string key_of(size_t i) { return "k" + std::to_string(i); }

// Every key of `m` is `key_of(i)` under the value `i`, in the order given.
void expect_entries(const ValueMap& m, const std::vector<size_t>& order) {
  ASSERT_EQ(m.size(), order.size());
  size_t at = 0;
  for (const auto& e : m) {
    ASSERT_EQ(e.key, key_of(order[at]));
    ASSERT_TRUE(e.value.is_int());
    ASSERT_EQ(e.value.as_int(), static_cast<int64_t>(order[at]));
    ++at;
  }
  for (size_t i : order) {
    const Value* v = m.find(key_of(i));
    ASSERT_NE(v, nullptr) << key_of(i);
    ASSERT_EQ(v->as_int(), static_cast<int64_t>(i));
  }
}

TEST(ValueMap, KeepsOrderAndFindsEveryKeyAtEverySize) {
  // 150,000 entries put both arrays past the size that is mapped apart from the heap.
  for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}, size_t{150000}}) {
    SCOPED_TRACE(n);
    ValueMap m;
    std::vector<size_t> order;
    for (size_t i = 0; i < n; ++i) {
      bool added = false;
      m.slot(key_of(i), added) = Value::integer(static_cast<int64_t>(i));
      ASSERT_TRUE(added);
      order.push_back(i);
    }
    expect_entries(m, order);
    EXPECT_EQ(m.find("k"), nullptr);
    EXPECT_EQ(m.find(key_of(n)), nullptr);

    // Writing an existing key replaces its value where it stands.
    if (n > 0) {
      bool added = true;
      m.slot(key_of(0), added) = Value::integer(-1);
      EXPECT_FALSE(added);
      EXPECT_EQ(m.entry_at(0).value.as_int(), -1);
      m.set(key_of(0), Value::integer(0));
    }

    // A copy is independent of the original.
    ValueMap copy = m;
    copy.set("extra", Value::integer(1));
    EXPECT_EQ(m.find("extra"), nullptr);
    EXPECT_EQ(copy.size(), n + 1);

    // Removing every other key leaves the rest findable; the last entry fills each hole.
    std::vector<size_t> kept;
    for (size_t i = 0; i < n; ++i) {
      if (i % 2 == 0) {
        ASSERT_TRUE(m.erase(key_of(i)));
      } else {
        kept.push_back(i);
      }
    }
    EXPECT_FALSE(m.erase(key_of(0)));
    ASSERT_EQ(m.size(), kept.size());
    for (size_t i : kept) ASSERT_NE(m.find(key_of(i)), nullptr) << key_of(i);
    for (size_t i = 0; i < n; i += 2) ASSERT_EQ(m.find(key_of(i)), nullptr) << key_of(i);

    ValueMap moved = std::move(copy);
    EXPECT_EQ(moved.size(), n + 1);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.find(key_of(1)), nullptr);
  }
}

TEST(ValueMap, TellsApartKeysThatDifferInOneByte) {
  // Keys of every length up to past two words, and keys that differ only in their last
  // byte, a trailing zero byte, or their length.
  std::vector<std::string> keys;
  for (size_t len = 0; len <= 20; ++len) {
    std::string k(len, 'a');
    keys.push_back(k);
    if (len > 0) {
      k.back() = 'b';
      keys.push_back(k);
      k.back() = '\0';
      keys.push_back(k);
    }
  }
  keys.push_back(std::string("a\0b", 3));
  keys.push_back(std::string("a\0c", 3));
  keys.push_back("\xff\xfe");
  keys.push_back("\xfe\xff");
  ValueMap m;
  for (size_t i = 0; i < keys.size(); ++i) {
    bool added = false;
    m.slot(keys[i], added) = Value::integer(static_cast<int64_t>(i));
    ASSERT_TRUE(added) << i;
  }
  ASSERT_EQ(m.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const Value* v = m.find(keys[i]);
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(v->as_int(), static_cast<int64_t>(i));
  }
}

TEST(ValueMap, HashesAreFixedAcrossRunsAndSpreadOverShortKeys) {
  EXPECT_EQ(hash_text("k1"), hash_text(std::string("k1")));
  EXPECT_NE(hash_text(""), hash_text(std::string(1, '\0')));
  // Short keys alike but for their digits land in many different low bit patterns.
  std::vector<bool> seen(1024, false);
  size_t distinct = 0;
  for (size_t i = 0; i < 1024; ++i) {
    const size_t bucket = hash_text(key_of(i)) & 1023;
    if (!seen[bucket]) ++distinct;
    seen[bucket] = true;
  }
  EXPECT_GT(distinct, 550u);
}

}  // namespace
}  // namespace vemo
