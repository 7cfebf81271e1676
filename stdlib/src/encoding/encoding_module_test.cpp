// std.encoding where a script can't look: the hex and percent codecs over every length
// (Base64 is tested beside its codec in support).
#include "encoding/encoding_module.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "encoding/text_escapes.h"
#include "harness/random_bytes.h"
#include "support/percent.h"

namespace vemo {
namespace {

TEST(StdEncoding, EveryLengthRoundTrips) {
  std::mt19937 rng(11);
  for (size_t n = 0; n < 200; ++n) {
    const std::string data = test::random_bytes(rng, n);
    auto hex = hex_decode_pairs(hex_lower(data));
    ASSERT_TRUE(hex);
    EXPECT_EQ(*hex, data);
    EXPECT_EQ(percent_decode(percent_encode(data)), data);
  }
}

// Valid UTF-8 of every width passes; each kind of fault is found where it starts.
TEST(StdEncoding, Utf8FaultsNameTheirStart) {
  EXPECT_FALSE(utf8_fault("a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"));
  const struct {
    std::string bytes, fault;
  } rows[] = {
      {"\xc1\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xef\xbf", "incomplete utf-8 byte sequence from index 0"},
      {"\xef\xbf\x41", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xed\x9f\xbf\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"\xf0\x8f\xbf\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& row : rows) EXPECT_EQ(utf8_fault(row.bytes).value_or("none"), row.fault);
}

}  // namespace
}  // namespace vemo
