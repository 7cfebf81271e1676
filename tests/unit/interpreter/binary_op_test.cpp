/*
 * Runs tables of operand pairs through binary_op and compares each outcome, value or error, as one
 * text. The tables cover integer limits, mixed number kinds, texts and lists, comparisons, and bit
 * operations. Error texts are compared in full, so changing a message's wording or operand order
 * breaks a row. The last test checks that joining lists leaves the operands alone.
 */
#include "runtime/binary_op.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/value_text.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

// A result as a comparable text: the debug text of a value, or "error: " + the message.
std::string outcome(BinaryOp op, const Value& l, const Value& r) {
  // The debug text carries the type, so Int(3) and a Float cannot be confused, and a string result
  // reads String("..."), which keeps it apart from the "error: " prefix.
  auto res = binary_op(op, l, r);
  return res.ok() ? debug_value(*res) : "error: " + res.error();
}

struct Row {
  BinaryOp op;
  Value l, r;
  std::string want;
};

void check(const std::vector<Row>& rows) {
  // A failed row does not stop the loop; the operator is printed as its enum number next to both
  // operands.
  for (const auto& row : rows)
    EXPECT_EQ(outcome(row.op, row.l, row.r), row.want)
        << static_cast<int>(row.op) << " " << debug_value(row.l) << " " << debug_value(row.r);
}

using Op = BinaryOp;
const std::string kAddOverflow = "error: That addition overflowed - the result is too big for a 64-bit integer.";
// One fixed text for both operand orders: float with decimal also reads "decimal and float".
const std::string kCompareMix =
    "error: Can't compare decimal and float - convert explicitly to choose exact or binary arithmetic.";

TEST(BinaryOp, IntegerOverflowAndDivision) {
  // 3037000500 is the smallest positive integer whose square passes INT64_MAX. INT64_MIN / -1
  // would be 2^63, which does not fit, and the remainder of the same pair is refused as well,
  // though it would be 0 in plain arithmetic, because C++ leaves both undefined. Division cuts
  // toward zero and the remainder takes the sign of the left side: -7 / 2 is -3, and -7 - (-3 * 2)
  // is -1.
  check({
      {Op::Add, I(INT64_MAX), I(1), kAddOverflow},
      {Op::Add, I(2), I(3), "Int(5)"},
      {Op::Sub, I(INT64_MIN), I(1), "error: That subtraction overflowed - the result is too big for a 64-bit integer."},
      {Op::Mul, I(3037000500), I(3037000500),
       "error: That multiplication overflowed - the result is too big for a 64-bit integer."},
      {Op::Div, I(INT64_MIN), I(-1), "error: That division overflowed - the result is too big for a 64-bit integer."},
      {Op::Mod, I(INT64_MIN), I(-1), "error: That modulo overflowed - the result is too big for a 64-bit integer."},
      {Op::Div, I(7), I(2), "Int(3)"},
      {Op::Div, I(-7), I(2), "Int(-3)"},
      {Op::Mod, I(-7), I(2), "Int(-1)"},
      {Op::Mod, I(7), I(-2), "Int(1)"},
      {Op::Div, I(7), I(0), "error: Can't divide by zero."},
      {Op::Mod, I(7), I(0), "error: Can't take the remainder modulo zero."},
  });
}

TEST(BinaryOp, MixedNumbers) {
  // An int joins either a float or a decimal, but float and decimal never mix. Modulo is stricter
  // than division: int with float divides yet has no remainder. Decimals keep the larger number of
  // places, so 1.50 + 2.5 is 4.00. 79228162514264337593543950335 is 2^96 - 1, the largest decimal,
  // so adding 1 overflows. Negative zero equals zero and is refused as a divisor too.
  check({
      {Op::Add, I(1), F(2.5), "Float(3.5)"},
      {Op::Add, F(2.5), I(1), "Float(3.5)"},
      {Op::Add, I(1), D("2.5"), "Decimal(3.5)"},
      {Op::Add, D("1.50"), D("2.5"), "Decimal(4.00)"},
      {Op::Add, F(2.5), D("2.5"),
       "error: Can't add float and decimal - try converting one with int(), float(), string(), or decimal()."},
      {Op::Sub, D("2.5"), F(1.0), "error: Can't subtract decimal and float - both sides need to be numbers."},
      {Op::Div, I(7), F(2.0), "Float(3.5)"},
      {Op::Div, F(7.0), I(0), "error: Can't divide by zero."},
      {Op::Div, I(7), F(0.0), "error: Can't divide by zero."},
      {Op::Div, F(1.0), F(-0.0), "error: Can't divide by zero."},
      {Op::Div, D("1.5"), I(0), "error: Can't divide by zero."},
      {Op::Div, D("1"), D("3"), "Decimal(0.3333333333333333333333333333)"},
      {Op::Mod, I(7), F(2.0), "error: Can't take int modulo float - both sides need to be numbers."},
      {Op::Mod, F(7.5), F(2.0), "Float(1.5)"},
      {Op::Mod, F(-7.5), F(2.0), "Float(-1.5)"},
      {Op::Mod, F(1.0), F(0.0), "error: Can't take the remainder modulo zero."},
      {Op::Mod, D("7.5"), I(2), "Decimal(1.5)"},
      {Op::Mod, D("7.5"), D("0.0"), "error: Can't take the remainder modulo zero."},
      {Op::Mul, D("1.5"), D("1.5"), "Decimal(2.25)"},
      {Op::Mul, D("79228162514264337593543950335"), I(2), "error: That decimal multiplication overflowed."},
      {Op::Add, D("79228162514264337593543950335"), I(1), "error: That decimal addition overflowed."},
      {Op::Sub, D("-79228162514264337593543950335"), I(1), "error: That decimal subtraction overflowed."},
      {Op::Div, D("79228162514264337593543950335"), D("0.1"), "error: That decimal division overflowed."},
  });
  // NaN is not equal to zero, so it passes the divisor check and the quotient is NaN. It needs
  // isnan, as NaN does not equal itself.
  auto nan_div = binary_op(Op::Div, F(1.0), F(NAN));
  ASSERT_TRUE(nan_div.ok());
  EXPECT_TRUE(std::isnan(nan_div->as_float()));
}

TEST(BinaryOp, TextsListsAndFallbacks) {
  // A secret must not be turned into text by joining it with a string, from either side.
  Value secret = Value::secret(S("pw"));
  // A string turns most other operands into display text, so 2.0 joins as "2", but secrets and
  // bytes are refused. Ranges exclude their end and become lists when joined; 0..10000001 is one
  // element over the limit, even next to an empty list. Repeating checks the total size before
  // building: "abc" times INT64_MAX / 2 goes past the signed range although the count alone fits.
  // An empty string has size zero at any count, so it passes.
  check({
      {Op::Add, S("ab"), I(1), "String(\"ab1\")"},
      {Op::Add, I(1), S("ab"), "String(\"1ab\")"},
      {Op::Add, N(), S("x"), "String(\"nullx\")"},
      {Op::Add, L({I(1), I(2)}), S("x"), "String(\"[1, 2]x\")"},
      {Op::Add, S("v="), F(2.0), "String(\"v=2\")"},
      {Op::Add, S("x"), secret, "error: Can't add string and secret - use reveal(s) to use the value deliberately"},
      {Op::Add, secret, S("x"), "error: Can't add string and secret - use reveal(s) to use the value deliberately"},
      {Op::Add, secret, I(1),
       "error: Can't add secret and int - try converting one with int(), float(), string(), or decimal()."},
      {Op::Add, S("x"), Bytes("y"),
       "error: Can't add bytes and string - decode with string(b) or encode with bytes(s) to pick a side explicitly"},
      {Op::Add, Bytes("y"), S("x"),
       "error: Can't add bytes and string - decode with string(b) or encode with bytes(s) to pick a side explicitly"},
      {Op::Add, Bytes("a"), Bytes("b"), "Bytes(b\"ab\")"},
      {Op::Add, Bytes("a"), I(1),
       "error: Can't add bytes and int - try converting one with int(), float(), string(), or decimal()."},
      {Op::Add, B(true), I(1),
       "error: Can't add bool and int - try converting one with int(), float(), string(), or decimal()."},
      {Op::Add, N(), I(1),
       "error: Can't add null and int - try converting one with int(), float(), string(), or decimal()."},
      {Op::Add, M({}), M({}),
       "error: Can't add map and map - try converting one with int(), float(), string(), or decimal()."},
      {Op::Add, L({I(1)}), L({I(2)}), "List([Int(1), Int(2)])"},
      {Op::Add, R(0, 2), L({I(5)}), "List([Int(0), Int(1), Int(5)])"},
      {Op::Add, R(0, 2), R(5, 7), "List([Int(0), Int(1), Int(5), Int(6)])"},
      {Op::Add, L({}), R(0, 10'000'001),
       "error: range 0..10000001 is too large to turn into a list (10000001 elements, max 10000000) - iterate it "
       "instead: a `for` loop or a range-aware builtin like `sum` or `count` streams it without building the list"},
      {Op::Mul, S("ab"), I(3), "String(\"ababab\")"},
      {Op::Mul, I(3), S("ab"), "String(\"ababab\")"},
      {Op::Mul, S("ab"), I(0), "String(\"\")"},
      {Op::Mul, S("ab"), I(-1), "error: Can't repeat a string a negative number of times"},
      {Op::Mul, S("a"), I(INT64_MAX), "error: Can't repeat a string 9223372036854775807 times - the result would be too large"},
      {Op::Mul, S("abc"), I(INT64_MAX / 2), "error: Can't repeat a string 4611686018427387903 times - the result would be too large"},
      {Op::Mul, S(""), I(INT64_MAX), "String(\"\")"},
      {Op::Mul, S("a"), F(2.0), "error: Can't multiply string and float - numbers only (or a string times an int)."},
      {Op::Div, S("a"), I(2), "error: Can't divide string and int - both sides need to be numbers."},
      {Op::Mod, L({}), I(2), "error: Can't take list modulo int - both sides need to be numbers."},
  });
}

TEST(BinaryOp, Comparisons) {
  // Equality between unlike kinds is usually just false, as for "1" and 1, while ordering them is
  // an error. NaN is unequal to itself, and ordering it is an error, not false. Null can be
  // ordered only against null, where Lt is false and Lte is true. Decimal against float is refused
  // even for equality, and also when the pair sits inside lists or maps, so a nested mismatch must
  // surface as an error and not as "not equal".
  check({
      {Op::Eq, I(1), F(1.0), "Bool(true)"},
      {Op::Eq, F(NAN), F(NAN), "Bool(false)"},
      {Op::Neq, F(NAN), F(NAN), "Bool(true)"},
      {Op::Lt, F(NAN), F(1.0), "error: Can't compare float and float"},
      {Op::Lt, S("a"), S("b"), "Bool(true)"},
      {Op::Lt, N(), N(), "Bool(false)"},
      {Op::Lte, N(), N(), "Bool(true)"},
      {Op::Gte, I(2), D("2.0"), "Bool(true)"},
      {Op::Gt, I(3), F(2.5), "Bool(true)"},
      {Op::Lt, L({I(1)}), L({I(2)}), "error: Can't compare list and list"},
      {Op::Lt, N(), I(0), "error: Can't compare null and int"},
      {Op::Lt, F(2.5), D("2.5"), kCompareMix},
      {Op::Eq, D("2.5"), F(2.5), kCompareMix},
      {Op::Eq, L({F(1.0)}), L({D("1.0")}), kCompareMix},
      {Op::Neq, M({{"k", D("1")}}), M({{"k", F(1.0)}}), kCompareMix},
      {Op::Eq, I(1), D("1.00"), "Bool(true)"},
      {Op::Eq, S("1"), I(1), "Bool(false)"},
  });
}

TEST(BinaryOp, BitwiseAndShifts) {
  // With 5 as 101 and 3 as 011, the three results are 001, 111 and 110. Shl works on the raw bits
  // and reports no overflow: 1 shifted by 63 lands in the sign bit and gives INT64_MIN. Shr keeps
  // the sign, so -8 becomes -4 and -1 stays -1. The shift range excludes 64; that amount and
  // negative ones are refused, since C++ leaves such shifts undefined.
  check({
      {Op::BAnd, I(5), I(3), "Int(1)"},
      {Op::BOr, I(5), I(3), "Int(7)"},
      {Op::BXor, I(5), I(3), "Int(6)"},
      {Op::BAnd, I(-1), I(255), "Int(255)"},
      {Op::BXor, Bytes(std::string("\x0f\xf0", 2)), Bytes(std::string("\xff\xff", 2)), "Bytes(b\"\\xf0\\x0f\")"},
      {Op::BXor, Bytes("ab"), Bytes("abc"), "error: bxor on bytes needs operands of the same length (got 2 and 3)"},
      {Op::BOr, I(1), Bytes("a"), "error: Can't apply bor to int and bytes - bitwise ops work on int/int or bytes/bytes"},
      {Op::Shl, I(1), I(63), "Int(-9223372036854775808)"},
      {Op::Shl, I(3), I(62), "Int(-4611686018427387904)"},
      {Op::Shr, I(-8), I(1), "Int(-4)"},
      {Op::Shr, I(-1), I(63), "Int(-1)"},
      {Op::Shl, I(1), I(64), "error: shl: shift amount must be in 0..64 (got 64)"},
      {Op::Shl, I(1), I(-1), "error: shl: shift amount must be in 0..64 (got -1)"},
      {Op::Shr, I(1), I(INT64_MIN), "error: shr: shift amount must be in 0..64 (got -9223372036854775808)"},
      {Op::Shl, F(1.0), I(1), "error: Can't apply shl to float and int - shifts work on int only"},
  });
}

TEST(BinaryOp, OperandsAreUnchanged) {
  Value l = L({I(1)});
  Value r = L({I(2)});
  auto joined = binary_op(Op::Add, l, r);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(display_value(l), "[1]");
  EXPECT_EQ(display_value(r), "[2]");
  // `l` is held only once here, so growing its list in place would be possible; the result must
  // still be a separate list.
  EXPECT_FALSE(joined->shares_payload_with(l));
}

}  // namespace
}  // namespace vemo
