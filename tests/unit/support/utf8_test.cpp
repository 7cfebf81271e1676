// Counting and skipping characters sixteen bytes at a time, and stepping back a character,
// agree with decoding them one by one, on well-formed text and on every kind of ill-formed
// sequence; the byte-level steps, the hold-back of a stream's cut character, the lossy
// reading of outside bytes and the trims.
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

TEST(Utf8, CharacterStartBeforeAnEndAgreesWithTheDecoder) {
  std::mt19937 rng(12);
  for (int round = 0; round < 3000; ++round) {
    std::string text = random_text(rng, 1 + rng() % 40);
    std::vector<size_t> starts = decoded_starts(text);
    starts.push_back(text.size());
    for (size_t k = 1; k < starts.size(); ++k)
      ASSERT_EQ(utf8_char_start_before(text, starts[k]), starts[k - 1]) << testing::PrintToString(text) << " " << k;
  }
}

TEST(Utf8, SteppingOverContinuationBytes) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\x80z";  // a, é, €, a stray continuation, z
  const struct {
    size_t at, floor, start, next;
  } rows[] = {
      {0, 0, 0, 0}, {1, 0, 1, 1}, {2, 0, 1, 3}, {4, 0, 3, 7}, {5, 0, 3, 7}, {5, 4, 4, 7},
      {6, 0, 3, 7}, {7, 0, 7, 7}, {8, 0, 8, 8},  // the end is a boundary
  };
  for (const auto& r : rows) {
    EXPECT_EQ(utf8_char_start(text, r.at, r.floor), r.start) << r.at << " above " << r.floor;
    EXPECT_EQ(utf8_next_start(text, r.at), r.next) << r.at;
  }
  for (int b = 0; b < 256; ++b) EXPECT_EQ(is_utf8_continuation(static_cast<char>(b)), b >= 0x80 && b < 0xc0) << b;
}

TEST(Utf8, LeadBytesAnnounceTheirLengthByBitPattern) {
  for (int b = 0; b < 256; ++b) {
    const size_t want = b < 0x80 ? 1 : b < 0xc0 ? 0 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : b < 0xf8 ? 4 : 0;
    EXPECT_EQ(utf8_sequence_length(static_cast<unsigned char>(b)), want) << b;
  }
}

TEST(Utf8, DecodingTellsAReplacementFromAWrittenOne) {
  const struct {
    std::string text;
    char32_t c;
    size_t taken;
    bool ok;
  } rows[] = {
      {"a", 'a', 1, true},
      {"\xef\xbf\xbd", kReplacementChar, 3, true},
      {"\xc3", kReplacementChar, 1, false},
      {"\xff", kReplacementChar, 1, false},
      {"\xe2\x82", kReplacementChar, 2, false},
      {"\xe0\x9f\xbf", kReplacementChar, 1, false},
  };
  for (const auto& r : rows) {
    size_t i = 0;
    bool ok = !r.ok;
    EXPECT_EQ(utf8_decode(r.text, i, ok), r.c) << testing::PrintToString(r.text);
    EXPECT_EQ(i, r.taken) << testing::PrintToString(r.text);
    EXPECT_EQ(ok, r.ok) << testing::PrintToString(r.text);
  }
}

// Bytes from outside become text by the decoder's rule: what decodes well keeps its bytes
// (a U+FFFD written out included) and each ill-formed part is one U+FFFD.
TEST(Utf8, LossyTextIsTheDecodingWrittenBack) {
  EXPECT_EQ(lossy_text("a\xff" "b\xc3"), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  EXPECT_EQ(lossy_text("h\xc3\xa9 \xef\xbf\xbd"), "h\xc3\xa9 \xef\xbf\xbd");
  EXPECT_EQ(lossy_text("\xe2\x82" "a\xf0\x80\x80"), "\xef\xbf\xbd" "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  std::string out = "kept ";
  append_lossy_text(out, "\x80!");
  EXPECT_EQ(out, "kept \xef\xbf\xbd!");
  std::mt19937 rng(11);
  for (int round = 0; round < 500; ++round) {
    const std::string text = random_text(rng, 1 + rng() % 40);
    EXPECT_EQ(lossy_text(text), encode_utf8(decode_utf8(text))) << testing::PrintToString(text);
  }
}

TEST(Utf8, AnIncompleteTailIsHeldOnlyWhileItCanStillBeWellFormed) {
  const struct {
    std::string text;
    size_t tail;
  } rows[] = {
      {"", 0},
      {"a", 0},
      {"\xc3", 1},
      {"a\xe2", 1},
      {"\xe2\x82", 2},
      {"\xf0\x9f\x98", 3},
      {"\xe2\x82\xac\xe2", 1},
      {"\xf0\x9f\x98\x80", 0},  // complete
      {"\xe0\x9f", 0},          // below E0's range
      {"\xed\xa0", 0},          // a surrogate
      {"\xf0\x8f", 0},          // overlong
      {"\xf4\x90", 0},          // past U+10FFFF
      {"\xf5\x80", 0},          // no character starts with F5
      {"\xc0", 0},
      {"\x80\x80\x80", 0},
      {"\xf0\x80\x80\x80", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(utf8_incomplete_tail(r.text), r.tail) << testing::PrintToString(r.text);
}

// However the bytes are cut into pieces, the pieces' texts join to the text of the whole,
// ill-formed parts and a character cut short at the very end included.
TEST(Utf8, PiecesDecodeAsTheWhole) {
  const std::string texts[] = {
      "caf\xc3\xa9!",
      "\xf0\x9f\x98\x80 \xe2\x82\xac\xc3\xa9",
      "a\xff" "b\xc3(c\xed\xa0\x80\xe0\x9f\xf4\x90\x80",
      "ends cut \xf0\x9f\x98",
      "\xe2\x82",
      "",
  };
  auto joined = [](const std::vector<std::string_view>& pieces) {
    Utf8PieceDecoder decoder;
    std::string out;
    for (std::string_view piece : pieces) decoder.append(out, piece);
    decoder.finish(out);
    return out;
  };
  for (const std::string& text : texts) {
    const std::string whole = lossy_text(text);
    const std::string_view t(text);
    for (size_t cut = 0; cut <= text.size(); ++cut)
      EXPECT_EQ(joined({t.substr(0, cut), t.substr(cut)}), whole) << testing::PrintToString(text) << " cut at " << cut;
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < text.size(); ++i) bytes.push_back(t.substr(i, 1));
    EXPECT_EQ(joined(bytes), whole) << testing::PrintToString(text);
  }
}

TEST(Utf8, SkipPastTheEndStopsThere) {
  EXPECT_EQ(utf8_skip("h\xc3\xa9", 0, 10), 3u);
  EXPECT_EQ(utf8_skip("h\xc3\xa9", 3, 1), 3u);
  EXPECT_EQ(utf8_skip("", 0, 0), 0u);
  EXPECT_EQ(utf8_length(""), 0u);
}

// Both trims take any White_Space character, of any width, and stop at the first other
// one, an ill-formed byte or a zero-width space included.
TEST(Utf8, TrimsTakeUnicodeWhiteSpaceOnly) {
  const struct {
    std::string text, start, both;
  } rows[] = {
      {"", "", ""},
      {" \t\n", "", ""},
      {"  a b  ", "a b  ", "a b"},
      {"\xc2\xa0\xe3\x80\x80x\xe2\x80\xa8", "x\xe2\x80\xa8", "x"},       // NBSP, ideographic, line separator
      {"\xc2\x85\x0b\x0c\rx", "x", "x"},                                // NEL, VT, FF, CR
      {"\xe2\x80\x8bx ", "\xe2\x80\x8bx ", "\xe2\x80\x8bx"},               // U+200B is not White_Space
      {" \xff ", "\xff ", "\xff"},
      {" \xc2", "\xc2", "\xc2"},                                            // a cut NBSP is not space
  };
  for (const auto& r : rows) {
    EXPECT_EQ(trim_start(r.text), r.start) << testing::PrintToString(r.text);
    EXPECT_EQ(trim_whitespace(r.text), r.both) << testing::PrintToString(r.text);
  }
}

}  // namespace
}  // namespace vemo
