#include "support/env.h"

#include <gtest/gtest.h>

#include <thread>

namespace vemo {
namespace {

TEST(Env, ParseUnsignedDecimal) {
  struct Case {
    const char* text;
    std::optional<uint64_t> want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned_decimal(c.text), c.want) << c.text;
}

TEST(Env, LimitFallsBackOnUnsetInvalidOrZero) {
  env_unset("VEMO_TEST_LIMIT");
  EXPECT_EQ(env_limit("VEMO_TEST_LIMIT", 2000u), 2000u);
  env_set("VEMO_TEST_LIMIT", "0");
  EXPECT_EQ(env_limit("VEMO_TEST_LIMIT", 2000u), 2000u);
  env_set("VEMO_TEST_LIMIT", "abc");
  EXPECT_EQ(env_limit("VEMO_TEST_LIMIT", 2000u), 2000u);
  env_set("VEMO_TEST_LIMIT", "+35");
  EXPECT_EQ(env_limit("VEMO_TEST_LIMIT", 2000u), 35u);
  env_unset("VEMO_TEST_LIMIT");
  EXPECT_FALSE(env_get("VEMO_TEST_LIMIT").has_value());
}

}  // namespace
}  // namespace vemo

namespace vemo {
namespace {

TEST(Env, CachedLimitSeesEveryWrite) {
  static const EnvLimit limit("VEMO_TEST_CACHED_LIMIT", 7);
  env_unset("VEMO_TEST_CACHED_LIMIT");
  EXPECT_EQ(limit.get(), 7u);
  env_set("VEMO_TEST_CACHED_LIMIT", "12");
  EXPECT_EQ(limit.get(), 12u);
  EXPECT_EQ(limit.get(), 12u);
  env_set("VEMO_TEST_CACHED_LIMIT", "bad");
  EXPECT_EQ(limit.get(), 7u);
  // Another thread reads the same variable afresh.
  env_set("VEMO_TEST_CACHED_LIMIT", "+3");
  uint64_t seen = 0;
  std::thread([&] { seen = limit.get(); }).join();
  EXPECT_EQ(seen, 3u);
  env_unset("VEMO_TEST_CACHED_LIMIT");
  EXPECT_EQ(limit.get(), 7u);
}

}  // namespace
}  // namespace vemo
