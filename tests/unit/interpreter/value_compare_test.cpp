/*
 * Runs pairs of values through values_equal, order_values and mixes_decimal_and_float and checks
 * each answer against a table. Equality is tried both ways round; the other two calls are checked
 * only as written. A separate test compares lists nested too deep for a recursive walk. A failing
 * row prints both operands through debug_value, as the rows carry no names.
 */
#include "runtime/value_compare.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/shared_cell.h"
#include "runtime/task_state.h"
#include "runtime/value_text.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

TEST(ValueCompare, EqualityTable) {
  // Kept in a variable so one payload can stand on both sides: the list then equals itself,
  // although NaN equals nothing and a second list built the same way differs.
  Value nan_list = L({F(NAN)});
  // Tasks and cells are equal only to themselves, so a new one with the same contents must differ.
  // The function below is unequal even to itself.
  Value task = Value::adopt(Tag::Task, new TaskState);
  Value cell = make_cell(I(1));
  Value fn = make_native_fn("len", nullptr, 1, false);
  struct Case {
    Value a, b;
    bool want;
  } cases[] = {
      {N(), N(), true},
      {N(), B(false), false},
      {I(1), F(1.0), true},
      {I(1), D("1.0"), true},
      {F(1.0), D("1.0"), true},
      {D("1.5"), D("1.50"), true},
      {F(0.1 + 0.2), D("0.3"), false},
      {F(0.3), D("0.3"), true},
      {F(NAN), F(NAN), false},
      {F(0.0), F(-0.0), true},
      {I(9007199254740993), F(9007199254740992.0), true},  // nearest float
      {B(true), I(1), false},
      {S("abc"), S("abc"), true},
      {S("abc"), Bytes("abc"), false},
      {nan_list, nan_list, true},
      {nan_list, L({F(NAN)}), false},
      {R(0, 3), L({I(0), I(1), I(2)}), true},
      {L({I(0), I(1), I(2)}), R(0, 3), true},
      {R(0, 3), L({F(0.0), I(1), I(2)}), false},
      {R(5, 2), R(7, 7), true},
      {R(0, 3), R(1, 4), false},
      {R(0, 0), L({}), true},
      {M({{"a", I(1)}, {"b", I(2)}}), M({{"b", I(2)}, {"a", I(1)}}), true},
      {M({{"a", I(1)}}), M({{"a", I(1)}, {"b", I(2)}}), false},
      {M({{"a", I(1)}}), M({{"b", I(1)}}), false},
      {St("P", {{"x", I(1)}}), St("P", {{"x", I(1)}}), true},
      {St("P", {{"x", I(1)}}), St("Q", {{"x", I(1)}}), false},
      {St("P", {{"x", I(1)}}), M({{"x", I(1)}}), false},
      {task, task, true},
      {task, Value::adopt(Tag::Task, new TaskState), false},
      {cell, cell, true},
      {cell, make_cell(I(1)), false},
      {fn, fn, false},
      {Value::secret(I(1)), Value::secret(I(1)), true},
      {Value::secret(I(1)), I(1), false},
  };
  // An Int meets a Float as a float: 9007199254740993 is 2^53 + 1 and rounds to 2^53. A range
  // equals a list only of Ints, so 0.0 in place of 0 fails although 0 equals 0.0 alone.
  for (const auto& c : cases) {
    EXPECT_EQ(values_equal(c.a, c.b), c.want) << debug_value(c.a) << " vs " << debug_value(c.b);
    EXPECT_EQ(values_equal(c.b, c.a), c.want) << debug_value(c.b) << " vs " << debug_value(c.a);
  }
}

TEST(ValueCompare, DeepEqualityWithoutRecursion) {
  // Built separately so that no level shares a payload, which would let the comparison stop before
  // the bottom.
  Value a = L({}), b = L({});
  for (int i = 0; i < 1'000'000; ++i) {
    a = Value::list({std::move(a)});
    b = Value::list({std::move(b)});
  }
  EXPECT_TRUE(values_equal(a, b));
  // One level deeper than a, so the two differ only at the innermost list: empty on one side,
  // holding an empty list on the other.
  EXPECT_FALSE(values_equal(a, Value::list({b})));
}

// nullopt means the pair has no order, as for lists, ranges, NaN and unlike kinds such as null and
// 0. The byte 0xc3 is 195 unsigned and sorts after 'z' at 122; read as signed it would be -61 and
// sort before.
TEST(ValueCompare, OrderTable) {
  using O = std::optional<Order>;
  struct Case {
    Value a, b;
    O want;
  } cases[] = {
      {S("abc"), S("abd"), Order::Less},
      {S("ab"), S("abc"), Order::Less},
      {S("B"), S("a"), Order::Less},
      {S("\xc3\xa9"), S("z"), Order::Greater},  // bytes compare unsigned
      {B(false), B(true), Order::Less},
      {N(), N(), Order::Equal},
      {N(), I(0), std::nullopt},
      {L({I(1)}), L({I(2)}), std::nullopt},
      {F(NAN), F(1.0), std::nullopt},
      {I(1), F(NAN), std::nullopt},
      {F(0.0), F(-0.0), Order::Equal},
      {I(2), F(1.5), Order::Greater},
      {I(2), D("2.00"), Order::Equal},
      {D("-1"), I(0), Order::Less},
      {D("0.5"), F(0.25), Order::Greater},
      {Bytes("a"), Bytes("b"), Order::Less},
      {S("a"), Bytes("a"), std::nullopt},
      {R(0, 1), R(0, 2), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(order_values(c.a, c.b), c.want) << debug_value(c.a) << " vs " << debug_value(c.b);
}

// True when a float faces a decimal at the same place in both values, whether or not they are
// equal. Lists of different lengths, maps with different keys and structs of different names give
// false.
TEST(ValueCompare, MixesDecimalAndFloat) {
  struct Case {
    Value a, b;
    bool want;
  } cases[] = {
      {F(1.0), D("1.0"), true},
      {D("1.0"), F(1.0), true},
      {L({F(1.0)}), L({D("1.0")}), true},
      {L({I(1), F(2.0)}), L({I(1)}), false},
      {M({{"x", F(1.5)}}), M({{"y", D("1.5")}}), false},
      {M({{"x", L({F(1.5)})}}), M({{"x", L({D("1.5")})}}), true},
      {St("P", {{"x", F(1.0)}}), St("P", {{"x", D("1")}}), true},
      {St("P", {{"x", F(1.0)}}), St("Q", {{"x", D("1")}}), false},
      {R(0, 2), L({F(0.0)}), false},
      {I(1), D("1"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(mixes_decimal_and_float(c.a, c.b), c.want) << debug_value(c.a) << " vs " << debug_value(c.b);
}

}  // namespace
}  // namespace vemo
