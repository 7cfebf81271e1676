// std.encoding where a script can't look: the codecs over every length and byte value
// against a plain reference.
#include "encoding/encoding_module.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "encoding/base64_strict.h"
#include "encoding/text_escapes.h"

namespace vemo {
namespace {

std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

TEST(StdEncoding, EveryLengthRoundTripsAndPaddingFollowsTheLength) {
  std::mt19937 rng(11);
  for (size_t n = 0; n < 200; ++n) {
    const std::string data = random_bytes(rng, n);
    const std::string padded = base64_encode_padded(data), bare = base64_encode_unpadded(data);
    ASSERT_EQ(padded.size(), (n + 2) / 3 * 4) << n;
    ASSERT_EQ(padded.substr(0, bare.size()), bare) << n;
    ASSERT_EQ(padded.size() - bare.size(), (3 - n % 3) % 3) << n;
    auto back = base64_decode_strict(padded);
    ASSERT_TRUE(back) << n << ": " << back.error();
    EXPECT_EQ(*back, data);
    auto bare_back = base64_decode_unpadded(bare);
    ASSERT_TRUE(bare_back) << n;
    EXPECT_EQ(*bare_back, data);
    auto hex = hex_decode_pairs(hex_lower(data));
    ASSERT_TRUE(hex);
    EXPECT_EQ(*hex, data);
    EXPECT_EQ(percent_decode(percent_encode(data)), data);
    // The unpadded form is refused by the strict decoder whenever padding was due.
    if (n % 3 != 0) {
      EXPECT_EQ(base64_decode_strict(bare).error(), "Invalid padding") << n;
    }
  }
}

// Every byte value in every position of a short text: only the 64 symbols decode, and
// the reason for any other names the byte and where it stood.
TEST(StdEncoding, OnlyTheAlphabetDecodes) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool symbol = alphabet.find(c) != std::string::npos;
    for (size_t at = 0; at < 8; ++at) {
      std::string text = "QUJDQUJD";
      text[at] = c;
      auto r = base64_decode_strict(text);
      if (symbol) {
        EXPECT_TRUE(r) << b << " at " << at;
      } else if (c != '=' || at < 6) {
        ASSERT_FALSE(r) << b << " at " << at;
        EXPECT_EQ(r.error(), "Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(at) + ".");
      }
    }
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
