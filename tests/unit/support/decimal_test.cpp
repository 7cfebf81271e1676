/*
 * Checks a decimal number held as a 96-bit magnitude, a scale and a sign, from parsing through
 * arithmetic and comparison to conversion. The arithmetic tests walk tables: dec() turns operand
 * text into numbers, one operation runs, and text_of() turns the optional result into text to
 * compare with want(). That text carries trailing zeros, so a row checks the scale as well as the
 * value. A null expected text stands for a result that does not exist, such as an overflow or a
 * zero divisor. Rows share no state, and a failed row does not stop the ones after it.
 */
#include "support/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vemo {
namespace {

constexpr const char* kMax = "79228162514264337593543950335";  // 2^96 - 1
constexpr const char* kNegMax = "-79228162514264337593543950335";
// The same 29 digits as kMax with 28 of them after the point, so both the magnitude and the scale
// are at their limit.
constexpr const char* kMaxAt28 = "7.9228162514264337593543950335";

// For operands that must parse. A failure is recorded with the text, and a default Decimal is
// returned so that the calling test can go on instead of reading an empty optional.
Decimal dec(std::string_view text) {
  const auto d = Decimal::parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal{});
}

// The text of a result (which also shows its scale), checking the invariants that every
// operation must keep.
std::optional<std::string> text_of(const std::optional<Decimal>& d) {
  // An empty result passes through, so it equals want(nullptr) and differs from any text.
  if (!d) return std::nullopt;
  EXPECT_LE(d->scale(), Decimal::kMaxScale);
  // Checked on the number itself, because a missing minus sign in the text would not prove that
  // the sign is clear.
  EXPECT_FALSE(d->is_zero() && d->is_negative()) << "negative zero";
  return d->to_string();
}

// A table cell cannot hold an optional conveniently, so nullptr marks a row whose operation must
// give no result.
std::optional<std::string> want(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// The scale is the number of fraction digits written, so "2.50" keeps its zero, while a plus sign
// and leading zeros vanish. Leading zeros do not count towards the digit limit either: 40
// characters can still mean 1. The rows with 18446744073709551616, which is 2^64, need the upper
// 32 bits of the magnitude.
TEST(Decimal, ParseKeepsWrittenScale) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"12", "12"},
      {"-2.50", "-2.50"},
      {"0.001", "0.001"},
      {"+7", "7"},
      {"-0", "0"},
      {"-0.00", "0.00"},
      {"007.10", "7.10"},
      {"0000000000000000000000000000000000000001", "1"},
      {kMax, kMax},
      {kNegMax, kNegMax},
      {kMaxAt28, kMaxAt28},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      {"18446744073709551616", "18446744073709551616"},
      {"1844674407.3709551616", "1844674407.3709551616"},
  };
  for (const auto& c : cases) {
    const auto d = Decimal::parse(c.text);
    EXPECT_EQ(text_of(d), want(c.shown)) << c.text;
    if (d) {
      // Parsing the printed text again must give the same text, so printing loses neither digits
      // nor scale.
      EXPECT_EQ(text_of(Decimal::parse(d->to_string())), want(c.shown)) << c.text;
    }
  }
  EXPECT_EQ(dec("2.50").scale(), 2);
  // The zero keeps its two fraction digits but not its sign.
  EXPECT_FALSE(dec("-0.00").is_negative());
}

// Digits are needed on both sides of a point, and spaces, exponents, separators and non-ASCII
// digits are refused. Size is judged after rounding: 79228162514264337593543950335.5 is a tie
// whose even neighbour ends in 336, which is 2^96 and does not fit, and at scale 0 there is no
// fraction digit left to give up.
TEST(Decimal, ParseRejectsMalformedOrTooLargeText) {
  const char* cases[] = {
      "", "+", "-", ".", "1.", ".5", "-.5", "1.2.3", " 1", "1 ", "1e5", "1E5", "--1", "+-1",
      "1_000", "0x10", "1,5", "\xd9\xa1",  // an Arabic-Indic digit one
      "79228162514264337593543950336", "79228162514264337593543950336.0",
      "-79228162514264337593543950336", "100000000000000000000000000000",
      "79228162514264337593543950335.5",  // rounds up past the largest magnitude
  };
  for (const char* text : cases) EXPECT_FALSE(Decimal::parse(text).has_value()) << text;
}

// A tie goes to the even digit, so at the 28th place 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2, but
// 2.50001 gives 3 because any later nonzero digit breaks the tie. Where 28 places make the
// magnitude too large, a place is dropped: 8.0000000000000000000000000001 would need 8 * 10^28 +
// 1, above 2^96 - 1, so it is kept with 27 places.
TEST(Decimal, ParseRoundsDigitsThatDoNotFitHalfEven) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      // Past 28 fraction digits.
      {"0.00000000000000000000000000005", "0.0000000000000000000000000000"},
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
      {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
      {"0.000000000000000000000000000250001", "0.0000000000000000000000000003"},
      {"0.12345678901234567890123456785", "0.1234567890123456789012345678"},
      {"0.12345678901234567890123456775", "0.1234567890123456789012345678"},
      {"0.09999999999999999999999999999999999999999", "0.1000000000000000000000000000"},
      {"-0.000000000000000000000000000001", "0.0000000000000000000000000000"},
      {"-1.000000000000000000000000000000000000000001", "-1.0000000000000000000000000000"},
      // Past 96 bits: the scale drops until the rounded magnitude fits.
      {"8.0000000000000000000000000001", "8.000000000000000000000000000"},
      {"7.92281625142643375935439503354", kMaxAt28},
      {"7.92281625142643375935439503355", "7.922816251426433759354395034"},
      {"79228162514264337593543950335.4", kMax},
      {"79228162514264337593543950334.5", "79228162514264337593543950334"},
      {"79228162514264337593543950334.500001", kMax},
      {"-79228162514264337593543950334.5", "-79228162514264337593543950334"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(Decimal::parse(c.text)), want(c.shown)) << c.text;

  // The length of the fraction is not limited. The final 1, at place 1001, is far below half a
  // unit of the 28th place and leaves the result unchanged.
  const std::string long_fraction = "1." + std::string(1000, '0') + "1";
  EXPECT_EQ(text_of(Decimal::parse(long_fraction)), want("1.0000000000000000000000000000"));
}

// The value is (hi * 2^64 + lo) / 10^scale, so lo 0 with hi 1 prints 2^64. When the scale exceeds
// the number of digits, zeros are filled in after the point: 1 at scale 3 is "0.001". A zero
// prints its scale digits but no minus, even when built with the negative flag.
TEST(Decimal, ToStringIsPlainWithEveryScaleDigit) {
  struct Case {
    uint64_t lo;
    uint32_t hi;
    uint8_t scale;
    bool negative;
    const char* shown;
  } cases[] = {
      {150, 0, 2, false, "1.50"},
      {1, 0, 3, false, "0.001"},
      {25, 0, 1, true, "-2.5"},
      {0, 0, 0, false, "0"},
      {0, 0, 5, true, "0.00000"},
      {1, 0, 28, true, "-0.0000000000000000000000000001"},
      {10000000000000000000u, 0, 0, false, "10000000000000000000"},
      {10000000000000000005u, 0, 19, false, "1.0000000000000000005"},
      {0, 1, 0, false, "18446744073709551616"},
      {UINT64_MAX, UINT32_MAX, 0, false, kMax},
      {UINT64_MAX, UINT32_MAX, 28, false, kMaxAt28},
      {UINT64_MAX, UINT32_MAX, 14, true, "-792281625142643.37593543950335"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal::from_parts(c.lo, c.hi, c.scale, c.negative).to_string(), c.shown)
        << c.shown;
  }
}

// INT64_MIN is the edge case: its magnitude, 9223372036854775808, is one more than int64_t can
// hold, so it cannot be found by negating the signed value.
TEST(Decimal, FromIntIsExactAtScaleZero) {
  struct Case {
    int64_t v;
    const char* shown;
  } cases[] = {
      {0, "0"},
      {-1, "-1"},
      {42, "42"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    const Decimal d = Decimal::from_int(c.v);
    EXPECT_EQ(text_of(d), want(c.shown));
    EXPECT_EQ(d.scale(), 0);
  }
}

// The result takes the larger of the two scales, even when it is zero: 1 - 1.00 is 0.00. Only a
// magnitude that does not fit costs places. 10 + 0.0000000000000000000000000015 has room for 27
// places, where the tail is 1.5 units and rounds to 2. At scale 0 nothing can be dropped, so kMax
// + 0.4 rounds back to kMax, while kMax + 0.5 ties upwards to 2^96 and gives no result.
TEST(Decimal, AddAndSubtract) {
  struct Case {
    const char* a;
    char op;
    const char* b;
    const char* result;
  } cases[] = {
      {"1.5", '+', "2.25", "3.75"},
      {"1.50", '+', "1", "2.50"},
      {"-1.5", '+', "1.5", "0.0"},
      {"1", '-', "1.00", "0.00"},
      {"-2.5", '-', "-2.5", "0.0"},
      {"0.1", '+', "0.2", "0.3"},
      {"5", '-', "7.25", "-2.25"},
      {"-5", '-', "-7.25", "2.25"},
      {kMax, '+', "-79228162514264337593543950335", "0"},
      {kMax, '+', "1", nullptr},
      {kNegMax, '-', "1", nullptr},
      {kMax, '-', kNegMax, nullptr},
      // Rounded to a smaller scale when the magnitude does not fit.
      {kMax, '+', "0.4", kMax},
      {kMax, '+', "0.5", nullptr},
      {kNegMax, '+', "-0.5", nullptr},
      {"79228162514264337593543950334", '+', "0.5", "79228162514264337593543950334"},
      {"0.0000000000000000000000000001", '+', kMax, kMax},
      {kMaxAt28, '+', "0.0000000000000000000000000001", "7.922816251426433759354395034"},
      {"1", '+', "0.0000000000000000000000000001", "1.0000000000000000000000000001"},
      {"10", '+', "0.0000000000000000000000000005", "10.000000000000000000000000000"},
      {"10", '+', "0.0000000000000000000000000015", "10.000000000000000000000000002"},
      {"10", '-', "0.0000000000000000000000000015", "9.999999999999999999999999998"},
  };
  for (const auto& c : cases) {
    const Decimal a = dec(c.a), b = dec(c.b);
    if (c.op == '+') {
      EXPECT_EQ(text_of(Decimal::add(a, b)), want(c.result)) << c.a << " + " << c.b;
      // Swapping the operands must change nothing, including the scale. Subtraction below is tried
      // only in the order written.
      EXPECT_EQ(text_of(Decimal::add(b, a)), want(c.result)) << c.b << " + " << c.a;
    } else {
      EXPECT_EQ(text_of(Decimal::sub(a, b)), want(c.result)) << c.a << " - " << c.b;
    }
  }
}

// Scales add, so 1.50 * 1.5 is 2.250 with three places. The exact product must be rounded once:
// 0.000000000000349 * 0.000000000000001 is 3.49 units of the 28th place and gives 3, whereas
// rounding digit by digit would go through 3.5 to 4. A product too wide for 96 bits loses places
// first, so kMax * 0.5 ends in 167.5 and becomes the even 168; it is refused only if it is still
// too large at scale 0.
TEST(Decimal, Multiply) {
  struct Case {
    const char* a;
    const char* b;
    const char* product;
  } cases[] = {
      {"1.5", "2", "3.0"},
      {"1.50", "1.5", "2.250"},
      {"-2", "3.5", "-7.0"},
      {"-2", "-3.5", "7.0"},
      {"-2", "0", "0"},
      {"-0.5", "0.00", "0.000"},
      {"-4294967296", "4294967296", "-18446744073709551616"},
      {"10000000000000", "10000000000000.00", "100000000000000000000000000.00"},
      // Scales adding past 28 are rounded half-even.
      {"0.0000000000000001", "0.0000000000000001", "0.0000000000000000000000000000"},
      {"0.00000000000001", "0.000000000000015", "0.0000000000000000000000000002"},
      {"0.000000000000025", "0.00000000000001", "0.0000000000000000000000000002"},
      {"-0.000000000000025", "0.00000000000001", "-0.0000000000000000000000000002"},
      {"-0.000000000000001", "0.00000000000001", "0.0000000000000000000000000000"},
      {"0.000000000000349", "0.000000000000001", "0.0000000000000000000000000003"},
      {"0.000000000000251", "0.000000000000001", "0.0000000000000000000000000003"},
      // Magnitudes past 96 bits.
      {kMaxAt28, kMaxAt28, "62.771017353866807638357894230"},
      {kMax, "0.5", "39614081257132168796771975168"},
      {kMax, "1", kMax},
      {kMax, "2", nullptr},
      {kMax, kNegMax, nullptr},
      {"1000000000000000000000000000", "100", nullptr},
  };
  for (const auto& c : cases) {
    const Decimal a = dec(c.a), b = dec(c.b);
    EXPECT_EQ(text_of(Decimal::mul(a, b)), want(c.product)) << c.a << " * " << c.b;
    EXPECT_EQ(text_of(Decimal::mul(b, a)), want(c.product)) << c.b << " * " << c.a;
  }
}

TEST(Decimal, DivideRoundsOrKeepsTheExactQuotient) {
  struct Case {
    const char* a;
    const char* b;
    const char* quotient;
  } cases[] = {
      // Terminating quotients lose trailing zeros down to scale(a) - scale(b).
      {"1", "4", "0.25"},
      {"10", "4", "2.5"},
      {"1.50", "2", "0.75"},
      {"1.5", "0.5", "3"},
      {"6.00", "2", "3.00"},
      {"1", "0.25", "4"},
      {"1.000", "0.25", "4.0"},
      {"2.5", "0.0005", "5000"},
      {"0.5", "2.000", "0.25"},
      {"-7", "-0.7", "10"},
      {"1", "-8", "-0.125"},
      {"0", "-5", "0"},
      {"0.00", "5", "0.00"},
      {"-0.00", "3", "0.00"},
      {kMax, "1", kMax},
      {kMaxAt28, "0.1", "79.228162514264337593543950335"},
      {kMaxAt28, "79228162514.264337593543950335", "0.0000000001"},
      // Others keep as many digits as fit, rounded half-even.
      {"1", "3", "0.3333333333333333333333333333"},
      {"2", "3", "0.6666666666666666666666666667"},
      {"-1", "3", "-0.3333333333333333333333333333"},
      {"100", "3", "33.333333333333333333333333333"},
      {"80", "3", "26.666666666666666666666666667"},
      {"800", "9", "88.88888888888888888888888889"},
      {"1.0000000000000000000000000000", "0.0000000000000000000000000003",
       "3333333333333333333333333333.3"},
      {kMax, "2", "39614081257132168796771975168"},
      {"79228162514264337593543950333", "2", "39614081257132168796771975166"},
      {"0.0000000000000000000000000001", "2", "0.0000000000000000000000000000"},
      {"0.0000000000000000000000000003", "2", "0.0000000000000000000000000002"},
      {"1", kMax, "0.0000000000000000000000000000"},
      {"-0.0000000000000000000000000001", "3", "0.0000000000000000000000000000"},
      {"0.0000000000000000000000000001", kMax, "0.0000000000000000000000000000"},
      // Divisors wider than 64 and 128 bits once the scales are folded in.
      {kMax, "18446744073709551617", "4294967295.9999999997671693563"},
      {kMax, "3.0000000000000000001", "26409387504754779196967670528"},
      {"-12345678901234567890.123456789", "18446744073709551615.5",
       "-0.6692605942763486917848878383"},
      {kMaxAt28, "18446744073709551616.12345678", "0.0000000000000000004294967296"},
      // Too large even at scale 0.
      {kMax, "0.1", nullptr},
      {kNegMax, "0.5", nullptr},
      {"1", "0.0000000000000000000000000001", "10000000000000000000000000000"},
      {"10", "0.0000000000000000000000000001", nullptr},
      // Zero divisors.
      {"5", "0", nullptr},
      {"0", "0.00", nullptr},
  };
  for (const auto& c : cases) {
    // A zero divisor gives an empty result at any scale, also when the dividend is zero.
    EXPECT_EQ(text_of(Decimal::div(dec(c.a), dec(c.b))), want(c.quotient)) << c.a << " / " << c.b;
  }
}

// The quotient is cut towards zero, so the divisor's sign has no effect: 7 rem -2 is 1 and -7 rem
// -2 is -1. The result has the larger scale of the two, as in 1 rem 2.5 = 1.0, and a zero
// remainder has no sign. With kMax and a divisor of scale 28, bringing both to one scale means
// kMax * 10^28, far beyond 96 bits, yet the remainder must be exact.
TEST(Decimal, RemainderTakesTheSignOfTheDividend) {
  struct Case {
    const char* a;
    const char* b;
    const char* remainder;
  } cases[] = {
      {"7.5", "2", "1.5"},
      {"-7.5", "2", "-1.5"},
      {"7", "-2", "1"},
      {"-7", "-2", "-1"},
      {"7.50", "2", "1.50"},
      {"1", "2.5", "1.0"},
      {"7", "0.3", "0.1"},
      {"-6", "2", "0"},
      {"-0.00", "1", "0.00"},
      {kNegMax, "10", "-5"},
      {kMax, "0.0000000000000000000000000007", "0.0000000000000000000000000000"},
      {"0.0000000000000000000000000001", kMax, "0.0000000000000000000000000001"},
      {"1", "0", nullptr},
      {"0", "0.0", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(Decimal::rem(dec(c.a), dec(c.b))), want(c.remainder))
        << c.a << " rem " << c.b;
  }
}

// Equal values compare equal whatever their scale. The last row builds 1 as 10^28 at scale 28 from
// its raw words, to set against a plain 1 at scale 0. Rows such as kMax against the smallest
// fraction cannot be brought to a common scale within 96 bits.
TEST(Decimal, CompareByValueAcrossScalesAndSigns) {
  struct Case {
    Decimal a;
    Decimal b;
    // Exactly -1, 0 or 1, since it is compared for equality and negated for the swapped operands.
    int order;
  } cases[] = {
      {dec("1.5"), dec("1.50"), 0},
      {dec("0"), dec("-0.00"), 0},
      {dec("-1.5"), dec("1.5"), -1},
      {dec("-0.0000000000000000000000000001"), dec("0"), -1},
      {dec("2"), dec("10"), -1},
      {dec("-2"), dec("-10"), 1},
      {dec("1.0000000000000000000000000001"), dec("1"), 1},
      {dec(kMax), dec("0.0000000000000000000000000001"), 1},
      {dec(kMaxAt28), dec("7.922816251426433759354395034"), -1},
      {dec("7922816251426433759354395033.5"), dec("7922816251426433759354395033"), 1},
      {dec(kNegMax), dec("-79228162514264337593543950334"), -1},
      {Decimal::from_int(1), Decimal::from_parts(0x3e25026110000000u, 0x204fce5eu, 28, false), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal::compare(c.a, c.b), c.order) << c.a.to_string() << " vs " << c.b.to_string();
    // The swapped call must give the opposite sign, which catches an order that holds in one
    // direction only.
    EXPECT_EQ(Decimal::compare(c.b, c.a), -c.order) << c.b.to_string() << " vs " << c.a.to_string();
  }
}

// The result must be the double nearest to the exact decimal value, with ties to the even one:
// 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes down to 2^53. Powers of ten
// up to 10^22 are exact doubles, so up to that scale and 2^53 one division rounds only once; the
// longer rows lie outside that range.
TEST(Decimal, ToDoubleIsCorrectlyRounded) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"0.1", 0.1},
      {"-2.5", -2.5},
      {"1.50", 1.5},
      {"9007199254740991", 9007199254740991.0},
      {"0.0000000000000000000001", 1e-22},
      // Past 2^53 or past scale 22, where a single division would round twice.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"0.000000000005454754776252378", 5.454754776252378e-12},
      {"0.0000000000007915645858439760", 7.91564585843976e-13},
      {"0.00000000007507295774354705", 7.507295774354706e-11},
      {"42316006139197594.908253955963", 4.231600613919759e+16},
      {"7359865322478980328.8860451219", 7.35986532247898e+18},
      {"454399147.59467873696190054851", 454399147.59467876},
      {"-454399147.59467873696190054851", -454399147.59467876},
      {kMax, 7.922816251426434e+28},
      {kMaxAt28, 7.9228162514264335},
      {"0.0000000000000000000000000001", 1e-28},
  };
  // Exact equality is intended here, as a tolerance would hide an error in the last bit.
  for (const auto& c : cases) EXPECT_EQ(dec(c.text).to_double(), c.value) << c.text;
  // 0.0 and -0.0 compare equal, so only the sign bit can show that zero comes out positive.
  EXPECT_FALSE(std::signbit(dec("-0.000").to_double()));
}

}  // namespace
}  // namespace vemo
