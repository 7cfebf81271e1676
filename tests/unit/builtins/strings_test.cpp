// The global string builtins and the text operations behind them.
#include <gtest/gtest.h>

#include <random>

#include "builtin_harness.h"
#include "runtime/builtins/text.h"
#include "support/unicode.h"

namespace vemo {
namespace {
using namespace test;

TEST(StringBuiltins, CharsLinesSplit) {
  Builtins b;
  // `chars` cuts by code point, not byte. In `lines` a final newline adds no empty last piece, and
  // just one "\r" directly before "\n" goes with it, so "a\r\r\n" keeps a "\r" and a lone "\r"
  // ends no line. The limit of `split` counts cuts, not pieces: 1 turns "a,,b" into "a" and ",b",
  // 0 cuts nothing and a negative one means no limit. An empty separator gives the characters and
  // ignores the limit's value, though its type is still checked; null isn't the same as leaving it
  // out.
  run_table(b, {
      {"chars", {S("")}, "[]"},
      {"chars", {S("héllo")}, "[\"h\", \"é\", \"l\", \"l\", \"o\"]"},
      {"chars", {S("a😀")}, "[\"a\", \"😀\"]"},
      {"chars", {I(5)}, "error: chars needs a string, got int"},
      {"chars", {Value::secret(S("pw"))}, "error: chars needs a string, got secret"},
      {"chars", {Bytes("ab")}, "error: chars needs a string, got bytes"},
      {"chars", {}, "error: chars needs at least 1 argument(s)"},
      {"chars", {S("a"), S("b")}, "error: chars takes at most 1 argument, got 2"},

      {"lines", {S("")}, "[]"},
      {"lines", {S("\n")}, "[\"\"]"},
      {"lines", {S("a\r\nb\n")}, "[\"a\", \"b\"]"},
      {"lines", {S("a\n\nb")}, "[\"a\", \"\", \"b\"]"},
      {"lines", {S("one line")}, "[\"one line\"]"},
      {"lines", {S("a\rb\r")}, "[\"a\rb\r\"]"},
      {"lines", {S("a\r\r\n")}, "[\"a\r\"]"},
      {"lines", {S("\r\n\r\n")}, "[\"\", \"\"]"},
      {"lines", {L({})}, "error: lines needs a string, got list"},

      {"split", {S("a,,b"), S(",")}, "[\"a\", \"\", \"b\"]"},
      {"split", {S("a,,b"), S(","), I(1)}, "[\"a\", \",b\"]"},
      {"split", {S("a,,b"), S(","), I(0)}, "[\"a,,b\"]"},
      {"split", {S("a,,b"), S(","), I(-1)}, "[\"a\", \"\", \"b\"]"},
      {"split", {S("a,,b"), S(","), I(99)}, "[\"a\", \"\", \"b\"]"},
      {"split", {S(""), S(",")}, "[\"\"]"},
      {"split", {S(",a,"), S(",")}, "[\"\", \"a\", \"\"]"},
      {"split", {S("abc"), S("")}, "[\"a\", \"b\", \"c\"]"},
      {"split", {S("abc"), S(""), I(1)}, "[\"a\", \"b\", \"c\"]"},
      {"split", {S(""), S("")}, "[]"},
      {"split", {S("a::b::c"), S("::"), I(1)}, "[\"a\", \"b::c\"]"},
      {"split", {S("aaa"), S("aa")}, "[\"\", \"a\"]"},
      {"split", {S("héllo wörld"), S("ö")}, "[\"héllo w\", \"rld\"]"},
      {"split", {S("a,b"), S(","), S("1")}, "error: split limit must be an integer, got string"},
      {"split", {S("a,b"), S(","), N()}, "error: split limit must be an integer, got null"},
      {"split", {S("ab"), S(""), F(1.0)}, "error: split limit must be an integer, got float"},
      {"split", {S("a,b")}, "error: split needs at least 2 argument(s)"},
      {"split", {S("a,b"), I(1)}, "error: split needs a string, got int"},
      {"split", {R(0, 2), S(",")}, "error: split needs a string, got list"},
      {"split", {S("a"), S(","), I(1), I(2)}, "error: split takes at most 3 arguments, got 4"},
  });
}

// `join` writes each item's display text, so strings lose their quotes, 2.0 becomes "2" and a
// secret shows only as "[secret]". The list is checked before the separator: with two ints the
// complaint is about the list.
TEST(StringBuiltins, JoinTrimReplace) {
  Builtins b;
  // The charset of `trim` is a set of characters, not a prefix, so "xy" strips "xxhixyx" to "hi".
  // Characters must match whole: "ã" and "é" share their first UTF-8 byte, and trimming by bytes
  // would tear the "ã" apart. `replace` takes matches from the left without overlap, so "aaa"
  // gives "ba", and an empty needle matches at every character boundary, both ends included: "ab"
  // becomes "-a-b-".
  run_table(b, {
      {"join", {L({I(1), N(), S("x")}), S("-")}, "\"1-null-x\""},
      {"join", {L({}), S("-")}, "\"\""},
      {"join", {L({S("only")}), S(", ")}, "\"only\""},
      {"join", {R(0, 3), S(", ")}, "\"0, 1, 2\""},
      {"join", {R(3, 3), S(", ")}, "\"\""},
      {"join", {L({F(2.0), D("1.50"), L({I(1), S("a")}), Value::secret(S("pw"))}), S("|")},
       "\"2|1.50|[1, a]|[secret]\""},
      // Pieces and separators around the sixteen bytes that short ones are moved in.
      {"join", {L({S("0123456789abcdef"), S("0123456789abcdefg"), S(""), S("é")}), S("<a separator over 16>")},
       "\"0123456789abcdef<a separator over 16>0123456789abcdefg<a separator over 16><a separator over 16>é\""},
      {"join", {L({S("x"), S("0123456789abcdefghij"), S("y")}), S("0123456789abcdef")},
       "\"x0123456789abcdef0123456789abcdefghij0123456789abcdefy\""},
      {"join", {L({S(""), S("")}), S("")}, "\"\""},
      {"join", {S("abc"), S("-")}, "error: join needs a list, got string"},
      {"join", {I(5), I(5)}, "error: join needs a list, got int"},
      {"join", {L({I(1)}), I(5)}, "error: join needs a string, got int"},
      {"join", {L({I(1)})}, "error: join needs at least 2 argument(s)"},
      {"join", {}, "error: join needs at least 1 argument(s)"},

      {"trim", {S(" \t\n\u00a0hi there\u3000\r ")}, "\"hi there\""},
      {"trim", {S("xxhixyx"), S("xy")}, "\"hi\""},
      {"trim", {S("abc"), S("")}, "\"abc\""},
      {"trim", {S("xyxy"), S("yx")}, "\"\""},
      {"trim", {S("ééaé"), S("é")}, "\"a\""},
      {"trim", {S("ãaã"), S("é")}, "\"ãaã\""},
      {"trim", {S("   ")}, "\"\""},
      {"trim", {S("")}, "\"\""},
      {"trim", {S(" a"), N()}, "error: trim charset must be a string, got null"},
      {"trim", {S(" a"), I(5)}, "error: trim charset must be a string, got int"},

      {"replace", {S("aaa"), S("aa"), S("b")}, "\"ba\""},
      {"replace", {S("ab"), S(""), S("-")}, "\"-a-b-\""},
      {"replace", {S(""), S(""), S("x")}, "\"x\""},
      {"replace", {S("hé"), S(""), S(".")}, "\".h.é.\""},
      {"replace", {S("a.b.c"), S("."), S("")}, "\"abc\""},
      {"replace", {S("a.b.c"), S("."), S("::")}, "\"a::b::c\""},
      {"replace", {S("abc"), S("x"), S("y")}, "\"abc\""},
      {"replace", {S("abc"), S("abc"), S("")}, "\"\""},
      {"replace", {S("abc"), S("b")}, "error: replace needs at least 3 argument(s)"},
      {"replace", {S("abc"), S("b"), N()}, "error: replace needs a string, got null"},
  });
}

TEST(StringBuiltins, CaseAndAffixes) {
  Builtins b;
  // Case mapping can change the length: "ß" becomes "SS", and "İ" becomes "i" plus a combining
  // dot, so results can't be written over the input. A capital sigma turns into the final form
  // only at the end of a word with a letter before it; alone or in front of a letter it becomes
  // the ordinary one. An empty affix matches any text, and one longer than the text never does.
  // `escape_html` doesn't look for existing entities, so "&amp;" is escaped again.
  run_table(b, {
      {"upper", {S("straße")}, "\"STRASSE\""},
      {"upper", {S("ﬁne")}, "\"FINE\""},
      {"upper", {S("héllo wörld")}, "\"HÉLLO WÖRLD\""},
      {"upper", {S("ǆ")}, "\"Ǆ\""},
      {"upper", {S("123 !?")}, "\"123 !?\""},
      {"lower", {S("ΟΔΟΣ")}, "\"οδος\""},
      {"lower", {S("ΣΑ")}, "\"σα\""},
      {"lower", {S("ΟΔΟΣ ΟΔΟΣ.")}, "\"οδος οδος.\""},
      {"lower", {S("AΣ")}, "\"aς\""},
      {"lower", {S("Σ")}, "\"σ\""},
      {"lower", {S("İ")}, "\"i\u0307\""},
      {"lower", {S("ÀÉÎ")}, "\"àéî\""},
      {"upper", {I(1)}, "error: upper needs a string, got int"},
      {"lower", {}, "error: lower needs at least 1 argument(s)"},

      {"starts_with", {S("abc"), S("")}, "true"},
      {"starts_with", {S(""), S("")}, "true"},
      {"starts_with", {S("ab"), S("abc")}, "false"},
      {"starts_with", {S("héllo"), S("hé")}, "true"},
      {"ends_with", {S("héllo"), S("llo")}, "true"},
      {"ends_with", {S("abc"), S("")}, "true"},
      {"ends_with", {S("bc"), S("abc")}, "false"},
      {"ends_with", {S("abc"), S("b")}, "false"},
      {"starts_with", {S("abc"), Bytes("a")}, "error: starts_with needs a string, got bytes"},

      {"escape_html", {S("<a href=\"x\">Tom & Jerry's</a>")},
       "\"&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;\""},
      {"escape_html", {S("&amp;")}, "\"&amp;amp;\""},
      {"escape_html", {S("plain é")}, "\"plain é\""},
      {"escape_html", {S("")}, "\"\""},
  });
}

// Positions are in the unit of the subject: characters for strings and bytes for bytes, so "llo"
// is at 2 in the text but at 3 in the bytes, where "é" takes two.
TEST(StringBuiltins, IndexOf) {
  Builtins b;
  // List elements match by value across number kinds, so 2 finds 2.0, but a range finds ints only
  // and 15.0 gives -1. Ranges near the limits of int64 need care: the inclusive one from 1 to
  // INT64_MAX is far too long to walk, and INT64_MAX minus INT64_MIN doesn't fit in int64, so a
  // value outside the range has to be ruled out before any subtraction. `reverse` works on code
  // points, which leaves a combining accent on a different letter.
  run_table(b, {
      {"index_of", {S("héllo"), S("llo")}, "2"},
      {"index_of", {S("héllo"), S("")}, "0"},
      {"index_of", {S("abc"), S("x")}, "-1"},
      {"index_of", {S("abcabc"), S("c")}, "2"},
      {"index_of", {Bytes("h\xc3\xa9llo"), Bytes("llo")}, "3"},
      {"index_of", {Bytes("ab"), Bytes("")}, "0"},
      {"index_of", {Bytes("ab"), Bytes("abc")}, "-1"},
      {"index_of", {L({I(1), F(2.0), I(3)}), I(2)}, "1"},
      {"index_of", {L({I(1), I(2)}), F(2.0)}, "1"},
      {"index_of", {L({S("a"), L({I(1)})}), L({I(1)})}, "1"},
      {"index_of", {L({}), N()}, "-1"},
      {"index_of", {R(10, 20), I(15)}, "5"},
      {"index_of", {R(10, 20), I(20)}, "-1"},
      {"index_of", {R(10, 20), S("x")}, "-1"},
      {"index_of", {R(10, 20), F(15.0)}, "-1"},
      {"index_of", {RI(1, INT64_MAX), I(INT64_MAX)}, "9223372036854775806"},
      {"index_of", {RI(INT64_MAX - 1, INT64_MAX), I(INT64_MAX)}, "1"},
      {"index_of", {R(INT64_MIN, -1), I(INT64_MAX)}, "-1"},
      {"index_of", {M({}), S("a")}, "error: index_of doesn't support map and string"},
      {"index_of", {S("abc"), I(1)}, "error: index_of doesn't support string and int"},
      {"index_of", {Bytes("abc"), S("a")}, "error: index_of doesn't support bytes and string"},
      {"index_of", {N(), N()}, "error: index_of doesn't support null and null"},
      {"index_of", {S("abc")}, "error: index_of needs at least 2 argument(s)"},
      {"index_of", {}, "error: index_of needs at least 1 argument(s)"},

      {"reverse", {S("héllo")}, "\"olléh\""},
      {"reverse", {S("e\u0301a")}, "\"a\u0301e\""},
  });
}

// Every ASCII byte goes through the eight-at-a-time path and the tail alike.
TEST(StringBuiltins, AsciiCaseMatchesTheByteRule) {
  std::string all;
  // Starts at 1, so the 127 bytes from 1 to 127 are covered and NUL is left out.
  for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
  // The dots push every letter through each offset within a block of eight. Without a shift the
  // 127 bytes leave a tail of seven; with a shift of 1 they make sixteen full blocks and no tail.
  for (size_t shift = 0; shift < 8; ++shift) {
    std::string text = std::string(shift, '.') + all;
    std::string upper = text, lower = text;
    // Only the 26 letters may change, by the ASCII distance of 32; their neighbours such as '@',
    // '[', '`' and '{' guard the edges of the range.
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    EXPECT_EQ(to_upper_text(text), upper) << shift;
    EXPECT_EQ(to_lower_text(text), lower) << shift;
  }
}

// Long texts reach the case mapper in pieces; cut before white space, they give what the
// whole text gives, final sigmas included.
TEST(StringBuiltins, CaseMappingInPiecesMatchesOneGo) {
  std::string text;
  // Mixes final, inner and lone sigmas with letters that grow when mapped. The form of a sigma
  // depends on its neighbours: cutting "ΟΔΟΣ" before its last letter would leave that sigma alone
  // and give the ordinary form instead of the final one.
  for (int i = 0; i < 200; ++i) text += i % 3 ? "ΟΔΟΣ straße İ " : "ΑΣΑΣ\nΣ ";
  for (size_t piece : {13u, 64u, 1000u}) {
    EXPECT_EQ(to_lower_text(text, piece), to_lower_text(text)) << piece;
    EXPECT_EQ(to_upper_text(text, piece), to_upper_text(text)) << piece;
  }
  // Without white space there is no good place to cut, and a blind cut seven bytes in would land
  // inside the four-byte emoji. The result must match all the same.
  std::string no_spaces;
  for (int i = 0; i < 100; ++i) no_spaces += "éÉ😀ß";
  EXPECT_EQ(to_upper_text(no_spaces, 7), to_upper_text(no_spaces));
  EXPECT_EQ(to_lower_text(no_spaces, 7), to_lower_text(no_spaces));
}

// Searches from either side agree with the obvious quadratic ones on random texts over
// a small alphabet, where matches overlap and repeat.
TEST(StringBuiltins, SearchesAgreeWithNaiveOnes) {
  // A fixed seed keeps a failure reproducible.
  std::mt19937 rng(7);
  auto random_text = [&](size_t max) {
    // The length runs from 0 to `max` inclusive, so empty texts occur; the fill is overwritten by
    // the loop.
    std::string s(rng() % (max + 1), 'a');
    for (char& c : s) c = "abc"[rng() % 3];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text = random_text(40), needle = random_text(4);
    // An empty needle follows its own rules, which the tables and the next test cover.
    if (needle.empty()) continue;
    // The modulus is one more than the size, so a search starting right at the end of the text is
    // tried too.
    size_t from = rng() % (text.size() + 1);
    EXPECT_EQ(find_text(text, needle, from), text.find(needle, from)) << text << " / " << needle;
    size_t end = rng() % (text.size() + 1);
    // `before` limits where a match ends, while `rfind` limits where it starts, hence the
    // subtraction. For "aa" in "aaa" with end 3 the latest start is 1. The guard keeps the
    // unsigned subtraction from wrapping when the needle is longer than `end`.
    size_t naive = end >= needle.size() ? text.rfind(needle, end - needle.size()) : std::string::npos;
    EXPECT_EQ(ReverseSearch(needle).before(text, end), naive) << text << " / " << needle << " / " << end;

    // With overlapping matches the two directions may cut at different places: in "aaa" the first
    // "aa" from the left is at 0 and the last one is at 1. So the pieces aren't compared with each
    // other; each split only has to give back the text when rejoined.
    std::vector<Value> left = split_text(text, needle, std::nullopt);
    std::vector<Value> right = rsplit_text(text, needle, std::nullopt);
    std::string joined_left, joined_right;
    // The needle goes before every piece but the first, which undoes the split exactly.
    for (size_t i = 0; i < left.size(); ++i) joined_left += (i ? needle : "") + std::string(left[i].as_string());
    for (size_t i = 0; i < right.size(); ++i) joined_right += (i ? needle : "") + std::string(right[i].as_string());
    EXPECT_EQ(joined_left, text);
    EXPECT_EQ(joined_right, text);
  }
}

TEST(StringBuiltins, ReverseSearchFindsTheMatchThatEndsLast) {
  // The second argument is an exclusive end that the whole match must fit below: with 2, the match
  // at 1 would reach to 3, so the one at 0 is returned.
  ReverseSearch aa("aa");
  EXPECT_EQ(aa.before("aaa", 3), 1u);
  EXPECT_EQ(aa.before("aaa", 2), 0u);
  EXPECT_EQ(aa.before("aaa", 1), kNotFound);
  // An empty needle matches right at the given end. "c" starts at 2 and so doesn't fit below 2,
  // and a needle longer than the text is simply not found.
  EXPECT_EQ(ReverseSearch("").before("abc", 2), 2u);
  EXPECT_EQ(ReverseSearch("c").before("abc", 2), kNotFound);
  EXPECT_EQ(ReverseSearch("abcd").before("abc", 3), kNotFound);
}

TEST(StringBuiltins, TextsPastTheLimitAreRefused) {
  Builtins b;
  // Inserting a long replacement at every boundary of a long text.
  std::string big(70000, 'x');
  // 70,000 characters have 70,001 boundaries, each taking 70,000 bytes, so the result would be
  // about 4.9 billion bytes from two small inputs. The size has to be worked out without
  // narrowing, since it also exceeds 32 bits.
  EXPECT_EQ(b.run("replace", {Value::string(big), S(""), Value::string(big)}),
            "error: replace: the result would be too large");
}

}  // namespace
}  // namespace vemo
