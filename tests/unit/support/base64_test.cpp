// The one Base64 codec: its three written forms, the lenient reading of JSON bytes, and
// the strict readings over every length and byte value.
#include "support/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "harness/random_bytes.h"

namespace vemo {
namespace {

// Checks the encoder's three forms and the three decoders against fixed rows, then over random
// data and every byte value. The lenient decoder skips white space and takes any amount of fill at
// the end; the strict one insists on the exact padding, and the unpadded one reads text without
// it. A failed decoding carries its reason as text, which the tests compare word for word.
TEST(Base64, EachFormWritesItsAlphabetAndFill) {
  const struct {
    // These are strings with their own length because some rows hold zero bytes, which would end a
    // plain literal early.
    std::string bytes, padded, unpadded, url;
  } rows[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"hi", "aGk=", "aGk", "aGk"},
      {std::string("\xff\x00\x10", 3), "/wAQ", "/wAQ", "_wAQ"},
      {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA=", "AAA", "AAA"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(encode_base64(r.bytes), r.padded) << r.padded;
    EXPECT_EQ(encode_base64(r.bytes, Base64Form::Unpadded), r.unpadded) << r.padded;
    EXPECT_EQ(encode_base64(r.bytes, Base64Form::UrlUnpadded), r.url) << r.padded;
  }
}

TEST(Base64, LenientDecodingTakesSpaceAndAnyFill) {
  const struct {
    std::string text, bytes;
  } good[] = {
      {"aGk", "hi"},   {"aGk=", "hi"}, {"aGk==", "hi"}, {"aG k=\n", "hi"}, {"aGk===", "hi"},
      {"", ""},        {"==", ""},     {"/wAQ", std::string("\xff\x00\x10", 3)},
  };
  for (const auto& g : good) {
    auto r = decode_base64(g.text);
    ASSERT_TRUE(r.ok()) << g.text;
    EXPECT_EQ(*r, g.bytes) << g.text;
  }
  // A single symbol carries six bits, too few for a byte. In the last row the offending byte 0xC3
  // is reported as the character of that number, written in UTF-8, so the message itself stays
  // valid text.
  const struct {
    const char* text;
    const char* want;
  } bad[] = {{"a", "invalid base64 length"},
             {"aG=k", "invalid base64: '=' padding in the middle"},
             {"aGk*", "invalid base64 character '*'"},
             {"aG\xc3\xa9", "invalid base64 character '\xc3\x83'"}};
  for (const auto& b : bad) {
    auto r = decode_base64(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error(), b.want);
  }
}

TEST(Base64, EveryLengthRoundTripsAndPaddingFollowsTheLength) {
  // The fixed seed gives the same data on every run, so a failing length can be repeated.
  std::mt19937 rng(11);
  for (size_t n = 0; n < 200; ++n) {
    const std::string data = test::random_bytes(rng, n);
    const std::string padded = encode_base64(data), bare = encode_base64(data, Base64Form::Unpadded);
    // For n = 4 this is 6 / 3 * 4 = 8 characters.
    ASSERT_EQ(padded.size(), (n + 2) / 3 * 4) << n;
    ASSERT_EQ(padded.substr(0, bare.size()), bare) << n;
    // For n = 4 two fill characters are due, (3 - 1) % 3. The outer remainder turns the 3 of a
    // full group into 0.
    ASSERT_EQ(padded.size() - bare.size(), (3 - n % 3) % 3) << n;
    auto back = decode_base64_strict(padded);
    ASSERT_TRUE(back) << n << ": " << back.error();
    EXPECT_EQ(*back, data);
    auto bare_back = decode_base64_unpadded(bare);
    ASSERT_TRUE(bare_back) << n;
    EXPECT_EQ(*bare_back, data);
    // The unpadded form is refused by the strict decoder whenever padding was due.
    if (n % 3 != 0) {
      // When n is a multiple of three both forms are the same text, so there is nothing to refuse.
      EXPECT_EQ(decode_base64_strict(bare).error(), "Invalid padding") << n;
    }
  }
}

// Every byte value in every position of a short text: only the 64 symbols decode, and
// the reason for any other names the byte and where it stood.
TEST(Base64, OnlyTheAlphabetDecodesStrictly) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool symbol = alphabet.find(c) != std::string::npos;
    for (size_t at = 0; at < 8; ++at) {
      // Eight symbols make two full groups without padding, so any symbol put in any place still
      // decodes.
      std::string text = "QUJDQUJD";
      text[at] = c;
      auto r = decode_base64_strict(text);
      if (symbol) {
        EXPECT_TRUE(r) << b << " at " << at;
      } else if (c != '=' || at < 6) {
        ASSERT_FALSE(r) << b << " at " << at;
        // The byte is named by its value from 0 to 255, even where char is signed. A '=' in the
        // first six places is an invalid symbol like any other; in the last two, where padding may
        // stand, it is not checked here.
        EXPECT_EQ(r.error(), "Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(at) + ".");
      }
    }
  }
}

}  // namespace
}  // namespace vemo
