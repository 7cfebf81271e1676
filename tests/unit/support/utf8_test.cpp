// Counting and skipping characters sixteen bytes at a time agrees with decoding them one
// by one, on well-formed text and on every kind of ill-formed sequence.
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vemo {
namespace {

// The starts of the characters the decoder finds.
std::vector<size_t> decoded_starts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    utf8_decode(text, i);
  }
  return starts;
}

// Pieces that exercise the decoder's rules: ASCII runs, well-formed characters of every
// length, the range edges of E0, ED, F0 and F4, truncated sequences and stray bytes.
std::string random_text(std::mt19937& rng, size_t pieces, bool short_only = false) {
  // Without bytes from E0 up, no character is longer than two bytes: texts made of these
  // alone take the counter's shortcut for such stretches.
  static const std::vector<std::string> short_kinds = {
      "a", "plain ASCII", "\xc3\xa9", "\xce\xa3", "\xdf\xbf", "\xc2\x80", "\xc0\x80", "\xc1", "\x80", "\xbf\x80",
      "\xc3", "\xc3\xc3\xa9",
  };
  if (short_only) {
    std::string out;
    for (size_t i = 0; i < pieces; ++i) out += short_kinds[rng() % short_kinds.size()];
    return out;
  }
  static const std::vector<std::string> kinds = {
      "a", "hello world, plain ASCII long enough to fill a block of sixty-four bytes at once!!",
      "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe0\xa0\x80", "\xe0\x9f\xbf", "\xed\x9f\xbf",
      "\xed\xa0\x80", "\xf0\x90\x80\x80", "\xf0\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80",
      "\xc0\x80", "\xc1\xbf", "\xf5\x80\x80\x80", "\xff", "\x80", "\xbf\xbf", "\xe2\x82", "\xf0\x9f\x98",
      "\xf0\x9f", "\xc3", "\xe2", "\xf0",
  };
  std::string out;
  for (size_t i = 0; i < pieces; ++i) out += kinds[rng() % kinds.size()];
  return out;
}

TEST(Utf8, LengthAndSkipAgreeWithTheDecoder) {
  std::mt19937 rng(11);
  for (int round = 0; round < 6000; ++round) {
    std::string text = random_text(rng, rng() % 100, round % 2 == 1);
    std::vector<size_t> starts = decoded_starts(text);
    ASSERT_EQ(utf8_length(text), starts.size()) << testing::PrintToString(text);
    for (size_t a = 0; a < starts.size(); a += 1 + rng() % 5) {
      for (size_t k : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{17}, size_t{70}, starts.size()}) {
        size_t want = a + k < starts.size() ? starts[a + k] : text.size();
        ASSERT_EQ(utf8_skip(text, starts[a], k), want) << testing::PrintToString(text) << " from " << starts[a]
                                                        << " by " << k;
      }
    }
  }
}

TEST(Utf8, SkipPastTheEndStopsThere) {
  EXPECT_EQ(utf8_skip("h\xc3\xa9", 0, 10), 3u);
  EXPECT_EQ(utf8_skip("h\xc3\xa9", 3, 1), 3u);
  EXPECT_EQ(utf8_skip("", 0, 0), 0u);
  EXPECT_EQ(utf8_length(""), 0u);
}

}  // namespace
}  // namespace vemo
