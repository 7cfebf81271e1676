/*
 * Checks how settings are read from environment variables: strict number parsing, limits with a
 * fallback, a limit object that has to follow later writes, and the refusal of names and values
 * that the C library would misread. The environment belongs to the whole process, so each test
 * that touches it uses a variable name of its own and unsets it at the end. Within a test the
 * order of writes and reads matters, because each read is checked against the write before it.
 */
#include "support/env.h"

#include <gtest/gtest.h>

#include <thread>

namespace vemo {
namespace {

// One leading plus is allowed and the whole text must be digits after it. UINT64_MAX parses, and
// one more gives nothing instead of wrapping to 0.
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

// A value of "0" parses as a number but still yields the fallback, so a limit cannot be set to
// zero through the environment.
TEST(Env, LimitFallsBackOnUnsetInvalidOrZero) {
  // Clears a value the process may have inherited, so that the next read really sees an unset
  // variable.
  EXPECT_TRUE(env_unset("VEMO_TEST_LIMIT").ok());
  EXPECT_EQ(env_limit("VEMO_TEST_LIMIT", 2000u), 2000u);
  EXPECT_TRUE(env_set("VEMO_TEST_LIMIT", "0").ok());
  EXPECT_EQ(env_limit("VEMO_TEST_LIMIT", 2000u), 2000u);
  EXPECT_TRUE(env_set("VEMO_TEST_LIMIT", "abc").ok());
  EXPECT_EQ(env_limit("VEMO_TEST_LIMIT", 2000u), 2000u);
  EXPECT_TRUE(env_set("VEMO_TEST_LIMIT", "+35").ok());
  EXPECT_EQ(env_limit("VEMO_TEST_LIMIT", 2000u), 35u);
  EXPECT_TRUE(env_unset("VEMO_TEST_LIMIT").ok());
  // The outer value says that the read worked; the inner optional, when empty, says that the
  // variable is unset.
  EXPECT_FALSE(env_get("VEMO_TEST_LIMIT").value().has_value());
}

}  // namespace
}  // namespace vemo

namespace vemo {
namespace {

TEST(Env, CachedLimitSeesEveryWrite) {
  static const EnvLimit limit("VEMO_TEST_CACHED_LIMIT", 7);
  EXPECT_TRUE(env_unset("VEMO_TEST_CACHED_LIMIT").ok());
  EXPECT_EQ(limit.get(), 7u);
  EXPECT_TRUE(env_set("VEMO_TEST_CACHED_LIMIT", "12").ok());
  EXPECT_EQ(limit.get(), 12u);
  // With no write in between, a repeated read must give the same number.
  EXPECT_EQ(limit.get(), 12u);
  EXPECT_TRUE(env_set("VEMO_TEST_CACHED_LIMIT", "bad").ok());
  EXPECT_EQ(limit.get(), 7u);
  // Another thread reads the same variable afresh.
  EXPECT_TRUE(env_set("VEMO_TEST_CACHED_LIMIT", "+3").ok());
  uint64_t seen = 0;
  // The join comes before seen is read, so the two threads never touch it at the same time.
  std::thread([&] { seen = limit.get(); }).join();
  EXPECT_EQ(seen, 3u);
  EXPECT_TRUE(env_unset("VEMO_TEST_CACHED_LIMIT").ok());
  EXPECT_EQ(limit.get(), 7u);
}

}  // namespace
}  // namespace vemo

namespace vemo {
namespace {

using namespace std::string_literals;

// The C library would read each of these names up to the NUL, that is VEMO_TEST_NUL
// itself: every change must be refused, and nothing may reach that variable.
TEST(Env, NulInsideANameOrValueIsRefusedAndReachesNoOtherVariable) {
  // The later checks look for this value, so the test stops here if it cannot be stored.
  ASSERT_TRUE(env_set("VEMO_TEST_NUL", "keep").ok());
  // The s suffix takes the length from the literal and keeps the NUL; building the string from a
  // plain char pointer would end at it.
  const std::string name = "VEMO_TEST_NUL\0.other"s;
  const std::string name_error = "environment variable name contains a NUL byte";
  // The calls run while the table is being filled, in row order, so all the attempts are over
  // before the first check.
  struct Case {
    const char* what;
    Expected<bool> result;
    std::string error;
  } cases[] = {
      {"unset", env_unset(name), name_error},
      {"set name", env_set(name, "changed"), name_error},
      {"set value", env_set("VEMO_TEST_NUL", "changed\0tail"s), "environment variable value contains a NUL byte"},
      {"set empty name", env_set("", "x"), "Can't set environment variable '': Invalid argument (os error 22)"},
      {"set name with =", env_set("VEMO_TEST_NUL=x", "y"),
       "Can't set environment variable 'VEMO_TEST_NUL=x': Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.ok()) << c.what;
    EXPECT_EQ(c.result.error(), c.error) << c.what;
  }
  // No variable can have the name, so reading it finds none rather than VEMO_TEST_NUL.
  EXPECT_FALSE(env_get(name).value().has_value());
  // The value is still "keep", so neither the unset nor the writes acted on the shortened name,
  // and the value with a NUL was not stored cut short as "changed".
  EXPECT_EQ(env_get("VEMO_TEST_NUL").value(), std::optional<std::string>("keep"));
  EXPECT_TRUE(env_unset("VEMO_TEST_NUL").ok());
}

TEST(Env, ANameNoVariableCanHaveIsUnset) {
  ASSERT_TRUE(env_set("VEMO_TEST_EQ", "B=inner").ok());
  EXPECT_EQ(env_get("VEMO_TEST_EQ").value(), std::optional<std::string>("B=inner"));
  // The environment holds "VEMO_TEST_EQ=B=inner", so a plain match on the name followed by "="
  // would find this one and return "inner".
  EXPECT_FALSE(env_get("VEMO_TEST_EQ=B").value().has_value());
  EXPECT_FALSE(env_get("").value().has_value());
  EXPECT_TRUE(env_unset("VEMO_TEST_EQ").ok());
}

}  // namespace
}  // namespace vemo
