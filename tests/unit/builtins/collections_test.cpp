// List operations.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin_harness.h"
#include "runtime/function_value.h"
#include "runtime/shared_cell.h"

namespace vemo {
namespace {
using namespace test;

// Gives false for anything but an Int, so mixed lists don't fail. Over 0, 1, 2, ... the first true
// comes at 2, which lets `any` finish on a range far too long to walk.
Value is_big() {
  return native("is_big", [](const std::vector<Value>& a) { return Value::boolean(a[0].is_int() && a[0].as_int() > 1); });
}

// R excludes its end and RI includes it. Ranges and lists differ in places: the list [1, 2]
// contains 2.0, but the range 0..5 doesn't. A negative start in `slice` is clamped to 0 and not
// counted from the end, so -3 to 2 over three elements gives the first two. `flatten` opens one
// level of lists and leaves a nested range whole, and `unique` keeps the first of equal values, so
// 1 wins over 1.0 while two NaNs both stay.
TEST(ListOperations, Table) {
  Builtins b;
  // NaN compares neither greater nor less than 5, and an element that can't be ordered against the
  // current best doesn't replace it. The position therefore matters: NaN stays because it is
  // first, just as "a" does before 1, while in [1, "z", 3] the string is passed over and 3 wins.
  Value nan_first = L({F(NAN), I(5)});
  // Range sums are worth checking by hand: 0..20000000 gives 20000000 * 19999999 / 2 =
  // 199999990000000. The range from -2^40 to 2^40 has the total -2^40, which fits an Int, yet it
  // is an error because the running total over the negative half overflows long before the
  // positive half cancels it. A Float in the list doesn't hide an Int overflow either.
  run_table(b, {
      {"max", {L({})}, "error: max of an empty list"},
      {"max", {R(3, 3)}, "error: max of an empty list"},
      {"min", {L({})}, "error: min of an empty list"},
      {"max", {R(1, 5)}, "4"},
      {"min", {R(1, 5)}, "1"},
      {"max", {L({I(1), S("z"), I(3)})}, "3"},
      {"max", {L({S("a"), I(1)})}, "\"a\""},
      {"max", {L({I(1), F(1.0)})}, "1"},
      {"min", {L({F(2.5), I(2), D("1.5")})}, "1.5d"},
      {"max", {nan_first}, "NaN"},
      {"max", {S("ab")}, "error: max needs a list, got string"},

      {"sum", {L({})}, "0"},
      {"sum", {L({I(1), F(2.5), I(1)})}, "4.5"},
      {"sum", {L({I(INT64_MAX), I(1)})}, "error: Integer overflow in sum"},
      {"sum", {L({F(0.5), I(INT64_MAX), I(1)})}, "error: Integer overflow in sum"},
      {"sum", {L({D("1")})}, "error: sum needs numbers, got decimal"},
      {"sum", {R(0, 20000000)}, "199999990000000"},
      {"sum", {R(-5, 3)}, "-12"},
      {"sum", {R(INT64_MAX - 2, INT64_MAX)}, "error: Integer overflow in sum"},
      {"sum", {R(-(int64_t{1} << 40), int64_t{1} << 40)}, "error: Integer overflow in sum"},
      {"sum", {R(INT64_MIN, INT64_MIN + 1)}, "-9223372036854775808"},
      {"sum", {RI(INT64_MAX, INT64_MAX)}, "9223372036854775807"},
      {"sum", {R(0, 0)}, "0"},

      {"contains", {L({I(1), I(2)}), F(2.0)}, "true"},
      {"contains", {R(0, 5), F(2.0)}, "false"},
      {"contains", {R(0, 5), I(4)}, "true"},
      {"contains", {R(0, 5), I(5)}, "false"},
      {"contains", {M({{"a", I(1)}}), I(1)}, "error: contains doesn't support map and int"},
      {"contains", {M({{"a", I(1)}}), S("a")}, "true"},
      {"contains", {I(1), I(1)}, "error: contains doesn't support int and int"},
      {"contains", {S("abc"), S("")}, "true"},
      {"contains", {S("h\xc3\xa9llo"), S("\xc3\xa9l")}, "true"},
      {"contains", {S("abc"), I(1)}, "error: contains doesn't support string and int"},
      {"contains", {Bytes("abc"), Bytes("")}, "true"},
      {"contains", {Bytes("abc"), Bytes("bc")}, "true"},
      {"contains", {Bytes("abc"), S("bc")}, "error: contains doesn't support bytes and string"},
      {"contains", {L({I(1)})}, "error: contains needs at least 2 argument(s)"},

      {"enumerate", {R(3, 5)}, "[[0, 3], [1, 4]]"},
      {"enumerate", {S("ab")}, "error: enumerate needs a list, got string"},
      {"zip", {L({I(1), I(2), I(3)}), L({S("a")})}, "[[1, \"a\"]]"},
      {"zip", {I(1), I(2)}, "error: zip needs a list, got int"},
      {"zip", {L({}), I(2)}, "error: zip needs a list, got int"},
      {"zip", {L({})}, "error: zip needs at least 2 argument(s)"},
      {"flatten", {L({L({I(1), I(2)}), I(3), L({L({I(4)})}), R(0, 2)})}, "[1, 2, 3, [4], 0..2]"},
      {"flatten", {M({})}, "error: flatten needs a list, got map"},
      {"unique", {L({I(1), F(1.0), S("1"), I(1)})}, "[1, \"1\"]"},
      {"unique", {L({F(NAN), F(NAN)})}, "[NaN, NaN]"},
      {"unique", {L({N(), B(true), N(), S("a"), B(false), S("a"), I(0), B(true)})}, "[null, true, \"a\", false, 0]"},
      {"unique", {L({L({I(1)}), L({I(1)}), L({F(1.0)})})}, "[[1]]"},
      {"unique", {R(0, 3)}, "[0, 1, 2]"},

      {"slice", {L({I(1), I(2), I(3)}), I(-3), I(2)}, "[1, 2]"},
      {"slice", {L({I(1), I(2), I(3)}), I(1), I(99)}, "[2, 3]"},
      {"slice", {L({I(1), I(2), I(3)}), I(2), I(2)}, "[]"},
      {"slice", {L({I(1), I(2), I(3)}), I(7), I(9)}, "[]"},
      {"slice", {R(10, 20), I(2), I(4)}, "[12, 13]"},
      {"slice", {L({}), F(0.0), I(1)}, "error: slice needs an integer start"},
      {"slice", {L({}), I(0), F(1.0)}, "error: slice needs an integer end"},
      {"slice", {L({}), I(0)}, "error: slice needs at least 3 argument(s)"},
      {"slice", {S("abc"), I(0), I(1)}, "error: slice needs a list, got string"},
      {"drop", {L({I(1), I(2)}), I(-1)}, "[1, 2]"},
      {"drop", {L({I(1), I(2)}), I(1)}, "[2]"},
      {"drop", {R(0, 3), I(5)}, "[]"},
      {"drop", {L({}), S("1")}, "error: drop needs an integer count"},
      {"take", {L({I(1), I(2)}), I(0)}, "[]"},
      {"take", {L({I(1), I(2)}), I(-3)}, "[]"},
      {"take", {L({I(1), I(2)}), I(5)}, "[1, 2]"},
      {"take", {R(5, 100), I(2)}, "[5, 6]"},
      {"take", {L({})}, "error: take needs at least 2 argument(s)"},
      {"take", {L({}), F(1.0)}, "error: take needs an integer count"},
      {"first", {L({})}, "null"},
      {"last", {L({})}, "null"},
      {"first", {R(4, 9)}, "4"},
      {"last", {R(4, 9)}, "8"},
      {"last", {R(9, 4)}, "null"},
      {"first", {S("ab")}, "error: first needs a list, got string"},
      {"last", {N()}, "error: last needs a list, got null"},

      {"reverse", {S("h\xc3\xa9llo")}, "\"oll\xc3\xa9h\""},
      {"reverse", {Bytes("ab")}, "error: Can't reverse bytes"},
      {"reverse", {R(1, 4)}, "[3, 2, 1]"},
      {"reverse", {R(4, 1)}, "[]"},
      {"reverse", {L({I(1), S("a")})}, "[\"a\", 1]"},
  });
}

TEST(ListOperations, RangesAreAnsweredWithoutBuildingThem) {
  Builtins b;
  // The end is excluded, so the last value is INT64_MAX - 1. Walking or storing this many elements
  // is out of the question, and the answers have to come from the bounds.
  Value huge = R(0, INT64_MAX);
  // An inclusive range ending at INT64_MAX has no exclusive end that fits an Int, so code that
  // adds 1 to the end would overflow. For `drop`, INT64_MIN..-1 holds 9223372036854775807 values,
  // and leaving out 5 gives the 9223372036854775802 in the message.
  run_table(b, {
      {"max", {huge}, "9223372036854775806"},
      {"first", {huge}, "0"},
      {"contains", {huge, I(123456789012)}, "true"},
      {"take", {huge, I(3)}, "[0, 1, 2]"},
      {"slice", {huge, I(5), I(7)}, "[5, 6]"},
      {"any", {huge, is_big()}, "true"},
      // An inclusive end at the largest Int is the last value.
      {"last", {RI(1, INT64_MAX)}, "9223372036854775807"},
      {"max", {RI(1, INT64_MAX)}, "9223372036854775807"},
      {"get", {RI(1, INT64_MAX), I(-1)}, "9223372036854775807"},
      {"contains", {RI(1, INT64_MAX), I(INT64_MAX)}, "true"},
      {"contains", {R(1, INT64_MAX), I(INT64_MAX)}, "false"},
      {"last", {R(INT64_MIN, -1)}, "-2"},
      {"drop", {R(INT64_MIN, -1), I(5)}, "error: drop: a list of 9223372036854775802 elements does not fit in memory"},
      {"slice", {huge, I(0), I(INT64_MAX)}, "error: slice: a list of 9223372036854775807 elements does not fit in memory"},
  });
}

TEST(ListOperations, ExpandingAnEnormousRangeIsAnErrorNotAnAbort) {
  Builtins b;
  // 2^50 is 1125899906842624. The size has to be refused before the allocation is tried, so that
  // the script gets an error it can handle.
  EXPECT_EQ(b.run("reverse", {R(0, int64_t{1} << 50)}),
            "error: reverse: a list of 1125899906842624 elements does not fit in memory");
  // The length is -1 - INT64_MIN, exactly INT64_MAX, the largest count that still fits a signed
  // 64-bit integer.
  EXPECT_EQ(b.run("enumerate", {R(INT64_MIN, -1)}),
            "error: enumerate: a list of 9223372036854775807 elements does not fit in memory");
}

TEST(ListOperations, AllAndAnyStopAtTheDecidingElement) {
  Builtins b;
  std::vector<int64_t> seen;
  // Notes each element it is given, so the tests can see where the walk stopped. It holds `seen`
  // by reference, and the list has to be cleared between runs.
  Value record = native("record", [&](const std::vector<Value>& a) {
    seen.push_back(a[0].as_int());
    return Value::boolean(a[0].as_int() < 2);
  });
  // 0 and 1 pass, 2 is the first to fail and decides the result, so 3 must not reach the callback.
  EXPECT_EQ(b.run("all", {L({I(0), I(1), I(2), I(3)}), record}), "false");
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2}));
  seen.clear();
  // No element is below 2, so nothing decides early and the whole range is visited, without its
  // end 9.
  EXPECT_EQ(b.run("any", {R(5, 9), record}), "false");
  EXPECT_EQ(seen, (std::vector<int64_t>{5, 6, 7, 8}));
  seen.clear();
  // An empty list makes `all` true and `any` false without a single call.
  EXPECT_EQ(b.run("all", {L({}), record}), "true");
  EXPECT_EQ(b.run("any", {L({}), record}), "false");
  EXPECT_TRUE(seen.empty());

  run_table(b, {
      {"all", {I(5), I(1)}, "error: all needs a function, got int"},
      {"all", {L({})}, "error: all needs at least 2 argument(s)"},
      {"any", {S("x"), record}, "error: any needs a list, got string"},
  });
  // A plain error text from the callback ends the builtin and comes out unchanged.
  Value failing = native("boom", [](const std::vector<Value>&) -> Expected<Value> { return error_text("boom"); });
  EXPECT_EQ(b.run("all", {L({I(1)}), failing}), "error: boom");
}

TEST(ListOperations, AsyncCallbacksAreRefused) {
  Builtins b;
  // Only the async mark is set and there is no body to run, so the refusal has to come before any
  // call. The Value takes over the pointer, which is why nothing deletes it here.
  auto* fn = new FunctionValue;
  fn->is_async = true;
  Value async_fn = Value::adopt(Tag::Function, fn);
  for (const char* name : {"all", "any", "filter", "count", "find", "partition", "group_by", "sort_by", "sort_with",
                           "reduce", "pmap"}) {
    std::vector<Value> args{L({I(1)}), async_fn};
    // `reduce` also takes a starting value, which the other builtins in the loop don't need.
    if (std::string(name) == "reduce") args.push_back(I(0));
    EXPECT_EQ(b.run(name, args), "error: " + std::string(name) + " does not accept an async callback");
  }
  // Stands outside the loop because its first argument is a cell, not a list.
  EXPECT_EQ(b.run("cell_update", {make_cell(I(0)), async_fn}), "error: cell_update does not accept an async callback");
}

TEST(ListOperations, TakenListsAreEditedInPlaceOnlyWhenUnshared) {
  Builtins b;
  for (const char* name : {"reverse", "unique", "flatten"}) {
    // The vector holds the only reference to the list, which is the condition for reusing its
    // storage.
    std::vector<Value> args{L({I(2), I(1), I(2)})};
    // The address is noted before the call, because the builtin moves the list out of its argument
    // slot and leaves null there.
    const void* payload = args[0].heap_object();
    // Called through the raw function, since `call` takes a vector of its own and the emptied slot
    // couldn't be looked at afterwards.
    auto r = b.fn(name).as_native().func(args.data(), 1, b.scope);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->heap_object(), payload) << name;
    EXPECT_TRUE(args[0].is_null()) << name;

    Value shared = L({I(2), I(1), I(2)});
    // Now two values hold the same list, so the builtin must work on a copy; an edit in place
    // would show through `shared`.
    std::vector<Value> again{shared};
    auto copied = b.fn(name).as_native().func(again.data(), 1, b.scope);
    ASSERT_TRUE(copied) << name;
    EXPECT_FALSE(copied->shares_payload_with(shared)) << name;
    EXPECT_EQ(show(shared), "[2, 1, 2]") << name;
  }
  std::vector<Value> args{L({I(1), I(2), I(3)}), I(2)};
  const void* payload = args[0].heap_object();
  // `take` can shorten an unshared list in its own storage too, here from three elements to two.
  auto taken = b.fn("take").as_native().func(args.data(), 2, b.scope);
  EXPECT_EQ(taken->heap_object(), payload);
  EXPECT_EQ(show(*taken), "[1, 2]");
}

}  // namespace
}  // namespace vemo
