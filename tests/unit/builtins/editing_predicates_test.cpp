// Map and list editing; predicates, grouping and windowing.
#include <gtest/gtest.h>

#include "builtin_harness.h"
#include "runtime/outcome.h"
#include "runtime/shared_cell.h"

namespace vemo {
namespace {
using namespace test;

// Hands back the element itself, so each builtin shows how it treats the raw result: filter drops
// 0, "" and null because they count as false, and group_by turns the element into its key.
Value identity() {
  return native("identity", [](const std::vector<Value>& a) -> Expected<Value> { return a[0]; });
}
// Negative odd numbers leave -1 rather than 0 from the remainder, so comparing with 0 classes them
// correctly. The element must be an int, which holds for each list and range passed with it.
Value is_even() {
  return native("is_even", [](const std::vector<Value>& a) -> Expected<Value> {
    return Value::boolean(a[0].as_int() % 2 == 0);
  });
}

// Each row gives a builtin, its arguments and the printed result, with failures printed behind
// "error: ". The rows also fix which check comes first: remove with the lone argument 5 complains
// about the type, while remove with a lone list complains about the count.
TEST(Editing, Table) {
  Builtins b;
  // The keys go in as b, a, B and come out as B, a, b, since uppercase letters sort before
  // lowercase ones. The values follow their keys rather than insertion, which gives 3, 2, 1.
  Value bab = M({{"b", I(1)}, {"a", I(2)}, {"B", I(3)}});
  // The __type__ entry must stay out of both keys and values. The underscore sorts before
  // lowercase letters, so the rest is listed as _, _x, a with the values 2, 1, 3.
  Value st = St("P", {{"__type__", S("P")}, {"_x", I(1)}, {"_", I(2)}, {"a", I(3)}});
  // The list edits treat a bad index differently. insert clamps, so -5 lands at the front and 99
  // at the end; set refuses -1 and also 3 on a list of 3; remove counts -1 from the end but leaves
  // the list alone for 3 or -4. A range excludes its end: 0..INT64_MAX holds exactly INT64_MAX
  // values, and starting at -1 adds the one that no longer fits. A range running backwards, such
  // as 3 to 1, collapses to the empty 3..3.
  run_table(b, {
      {"keys", {M({})}, "[]"},
      {"values", {M({})}, "[]"},
      {"keys", {bab}, "[\"B\", \"a\", \"b\"]"},
      {"values", {bab}, "[3, 2, 1]"},
      {"keys", {st}, "[\"_\", \"_x\", \"a\"]"},
      {"values", {st}, "[2, 1, 3]"},
      {"keys", {L({})}, "error: Can't get keys of list"},
      {"keys", {R(0, 1)}, "error: Can't get keys of list"},
      {"values", {R(0, 1)}, "error: Can't get values of list"},
      {"keys", {S("a")}, "error: Can't get keys of string"},
      {"keys", {M({}), M({})}, "error: keys takes at most 1 argument, got 2"},

      {"range", {}, "error: range needs at least 1 argument(s)"},
      {"range", {I(5)}, "error: range needs at least 2 argument(s)"},
      {"range", {S("a")}, "error: range needs integer arguments"},
      {"range", {I(1), F(2.0)}, "error: range needs integer arguments"},
      {"range", {I(3), I(1)}, "3..3"},
      {"range", {I(0), I(INT64_MAX)}, "0..9223372036854775807"},
      {"range", {I(-1), I(INT64_MAX)}, "error: range -1..9223372036854775807 has more values than an Int can count"},
      {"range", {I(INT64_MIN), I(INT64_MAX)},
       "error: range -9223372036854775808..9223372036854775807 has more values than an Int can count"},
      {"empty_map", {}, "{}"},
      {"empty_map", {I(1)}, "error: empty_map takes at most 0 arguments, got 1"},

      {"insert", {L({I(1), I(2), I(3)}), I(-5), I(0)}, "[0, 1, 2, 3]"},
      {"insert", {L({I(1), I(2), I(3)}), I(99), I(4)}, "[1, 2, 3, 4]"},
      {"insert", {L({I(1), I(2)}), I(1), I(9)}, "[1, 9, 2]"},
      {"insert", {L({}), I(0), I(1)}, "[1]"},
      {"insert", {R(0, 3), I(0), I(9)}, "[9, 0, 1, 2]"},
      {"insert", {S("ab"), I(0), I(9)}, "error: insert needs a map or list, got string"},
      {"insert", {M({}), I(1), I(9)}, "error: insert needs a string, got int"},
      {"insert", {L({}), S("0"), I(9)}, "error: insert on a list needs an integer index"},
      {"insert", {M({{"a", I(1)}}), S("a"), I(2)}, "{a: 2}"},
      {"insert", {L({}), I(0)}, "error: insert needs at least 3 argument(s)"},
      {"insert", {R(0, 20000000), I(0), I(1)},
       "error: range 0..20000000 is too large to turn into a list (20000000 elements, max 10000000) - iterate it "
       "instead: a `for` loop or a range-aware builtin like `sum` or `count` streams it without building the list"},

      {"set", {L({I(1), I(2), I(3)}), I(3), I(9)}, "error: set: index 3 is out of range for a list of 3"},
      {"set", {L({I(1), I(2), I(3)}), I(-1), I(9)}, "error: set: index -1 is out of range for a list of 3"},
      {"set", {L({I(1), I(2), I(3)}), I(0), I(9)}, "[9, 2, 3]"},
      {"set", {M({{"a", I(1)}}), S("a"), I(2)}, "{a: 2}"},
      {"set", {M({}), S("a"), I(1)}, "{a: 1}"},
      {"set", {L({}), F(0.0), I(1)}, "error: set on a list needs an integer index"},
      {"set", {N(), I(0), I(1)}, "error: set needs a map or list, got null"},
      {"set", {M({})}, "error: set needs at least 3 argument(s)"},

      {"remove", {L({I(1), I(2), I(3)}), I(-1)}, "[1, 2]"},
      {"remove", {L({I(1), I(2), I(3)}), I(3)}, "[1, 2, 3]"},
      {"remove", {L({I(1), I(2), I(3)}), I(-4)}, "[1, 2, 3]"},
      {"remove", {L({I(1), I(2), I(3)}), I(0)}, "[2, 3]"},
      {"remove", {M({{"a", I(1)}}), S("b")}, "{a: 1}"},
      {"remove", {M({{"a", I(1)}}), S("a")}, "{}"},
      {"remove", {M({{"a", I(1)}}), I(1)}, "error: remove needs a string, got int"},
      {"remove", {L({I(1), I(2)})}, "error: remove needs at least 2 argument(s)"},
      {"remove", {}, "error: remove needs at least 1 argument(s)"},
      {"remove", {I(5)}, "error: remove needs a map or list, got int"},
      {"remove", {L({}), S("0")}, "error: remove on a list needs an integer index"},
  });
}

// Covers both sides of editing a shared payload: while another handle exists the edit must go to a
// copy, and when the argument is the only handle the payload is reused.
TEST(Editing, EditsNeverShowThroughOtherHolders) {
  Builtins b;
  Value xs = L({I(1), I(2)});
  Value m = M({{"a", I(1)}});
  for (const char* name : {"insert", "set"}) {
    // The local xs keeps its own handle during the call, so an edit made in place would show in
    // the final checks. The results themselves are dropped here, as the tables already cover them.
    EXPECT_TRUE(b.call(name, {xs, I(0), I(9)}));
    EXPECT_TRUE(b.call(name, {m, S("a"), I(9)}));
  }
  EXPECT_TRUE(b.call("remove", {xs, I(0)}));
  EXPECT_TRUE(b.call("remove", {m, S("a")}));
  EXPECT_EQ(show(xs), "[1, 2]");
  EXPECT_EQ(show(m), "{a: 1}");

  // The vector element is the only handle to this list, which is the condition for editing in
  // place.
  std::vector<Value> args{L({I(1), I(2)}), I(0), I(0)};
  // Taken before the call, because insert may move the value out of args.
  const void* payload = args[0].heap_object();
  // Calling the native function directly lets it work on the vector's own element. Passing the
  // list through another braced argument list would leave a second handle alive and force a copy.
  auto r = b.fn("insert").as_native().func(args.data(), 3, b.scope);
  // The same address before and after shows that no new list was built.
  EXPECT_EQ(r->heap_object(), payload);
  EXPECT_EQ(show(*r), "[0, 1, 2]");
}

// Pins results, key text and the order of argument checks for the callback builtins and for the
// ones that cut lists up. That order differs between them: with both arguments wrong, find reports
// the function first, while partition reports the list first.
TEST(Predicates, Table) {
  Builtins b;
  Value f = identity();
  Value even = is_even();
  // Ranges are accepted wherever lists are: the even numbers in -5..1000 run from -4 to 998, which
  // makes 502. Grouping goes by the text of a key, so 1 and "1" fall together in group_by and
  // frequencies, and the booleans come out as false before true. window yields only full windows,
  // hence none of size 5 over 4 items, whereas chunk keeps a short last piece such as [5].
  run_table(b, {
      {"filter", {L({I(0), I(1), I(2), S(""), S("a"), N()}), f}, "[1, 2, \"a\"]"},
      {"filter", {L({}), I(5)}, "error: filter needs a function, got int"},
      {"filter", {I(5)}, "error: filter needs at least 2 argument(s)"},
      {"filter", {I(5), f}, "error: filter needs a list, got int"},
      {"count", {R(-5, 1000), even}, "502"},
      {"find", {R(INT64_MIN, -1), native("past", [](const std::vector<Value>& a) -> Expected<Value> {
          // The first value to pass is INT64_MIN + 3, the fourth in the range. find has to walk
          // the range lazily and stop there, as the range is far too long to build as a list or to
          // finish.
          return Value::boolean(a[0].as_int() > INT64_MIN + 2);
        })}, "-9223372036854775805"},
      {"count", {I(5)}, "error: count needs a list, got int"},
      {"count", {L({})}, "error: count needs at least 2 argument(s)"},
      {"count", {L({}), S("f")}, "error: count needs a function, got string"},
      {"find", {L({I(1), I(2), I(3), I(4)}), even}, "2"},
      {"find", {L({I(1), I(3)}), even}, "null"},
      {"find", {M({}), f}, "error: find needs a list, got map"},
      {"find", {M({}), I(1)}, "error: find needs a function, got int"},
      {"partition", {L({I(1), I(2), I(3), I(4)}), even}, "[[2, 4], [1, 3]]"},
      {"partition", {L({}), even}, "[[], []]"},
      {"partition", {S("x"), I(1)}, "error: partition needs a list, got string"},
      {"group_by", {L({I(1), I(2), I(3), I(4)}), even}, "{false: [1, 3], true: [2, 4]}"},
      {"group_by", {L({I(1), S("1")}), f}, "{1: [1, \"1\"]}"},
      {"group_by", {L({}), I(1)}, "error: group_by needs a function, got int"},
      {"frequencies", {L({S("a"), S("b"), S("a")})}, "{a: 2, b: 1}"},
      {"frequencies", {L({I(1), S("1")})}, "{1: 2}"},
      {"frequencies", {L({})}, "{}"},
      {"frequencies", {L({}), L({})}, "error: frequencies takes at most 1 argument, got 2"},
      {"window", {L({I(1), I(2), I(3), I(4)}), I(2)}, "[[1, 2], [2, 3], [3, 4]]"},
      {"window", {L({I(1), I(2), I(3), I(4)}), I(4)}, "[[1, 2, 3, 4]]"},
      {"window", {L({I(1), I(2), I(3), I(4)}), I(5)}, "[]"},
      {"window", {R(0, 3), I(0)}, "error: window needs a positive integer size"},
      {"window", {L({}), I(-1)}, "error: window needs a positive integer size"},
      {"window", {L({}), F(2.0)}, "error: window needs a positive integer size"},
      {"window", {L({})}, "error: window needs at least 2 argument(s)"},
      {"window", {S("a"), I(1)}, "error: window needs a list, got string"},
      {"chunk", {L({I(1), I(2), I(3), I(4), I(5)}), I(2)}, "[[1, 2], [3, 4], [5]]"},
      {"chunk", {L({I(1), I(2), I(3), I(4), I(5)}), I(5)}, "[[1, 2, 3, 4, 5]]"},
      {"chunk", {R(1, 6), I(10)}, "[[1, 2, 3, 4, 5]]"},
      {"chunk", {L({}), I(3)}, "[]"},
      {"chunk", {L({}), I(0)}, "error: chunk needs a positive integer size"},
  });
}

// The record of seen elements proves two things at once: the callback gets the items from left to
// right, and nothing after the deciding item is touched.
TEST(Predicates, CallbacksRunInOrderAndStopAtTheFirstFailure) {
  Builtins b;
  std::vector<int64_t> seen;
  // The size of seen doubles as the call counter, so the failure depends on how many calls were
  // made and not on the element.
  Value third_fails = native("third", [&](const std::vector<Value>& a) -> Expected<Value> {
    seen.push_back(a[0].as_int());
    // The element is recorded before this check, so the failing item 12 is in the record too. A 13
    // in it would mean that the builtin went on after the error.
    if (seen.size() == 3) return error_text("no");
    return Value::boolean(true);
  });
  for (const char* name : {"filter", "count", "partition", "group_by"}) {
    // Clearing also resets the call counter; without it the next builtin would never reach a size
    // of exactly 3.
    seen.clear();
    EXPECT_EQ(b.run(name, {L({I(10), I(11), I(12), I(13), I(14)}), third_fails}), "error: no") << name;
    EXPECT_EQ(seen, (std::vector<int64_t>{10, 11, 12})) << name;
  }
  seen.clear();
  // Here a match ends the walk instead of an error: 1 gives false, 2 gives true, and 3 and 4 must
  // not be asked about.
  Value big = native("big", [&](const std::vector<Value>& a) -> Expected<Value> {
    seen.push_back(a[0].as_int());
    return Value::boolean(a[0].as_int() > 1);
  });
  EXPECT_EQ(b.run("find", {L({I(1), I(2), I(3), I(4)}), big}), "2");
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
}

// An error raised with a structured value has to survive a builtin that merely passes its
// callback's failure on. cell_update serves as that builtin.
TEST(Predicates, CallbackErrorsKeepTheirStructuredValue) {
  Builtins b;
  Value raises = native("raises", [](const std::vector<Value>&) -> Expected<Value> {
    // The extra field list ends up beside kind and message in the error value, as the printed map
    // at the end shows.
    return error_text(make_error_value("fs", "gone", {{"path", Value::string("/x")}}));
  });
  auto r = b.call("cell_update", {make_cell(I(0)), raises});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "gone");
  // The failure itself carries only the message text, and the structured value is looked up from
  // that text.
  auto value = take_error_value(r.error());
  ASSERT_TRUE(value);
  EXPECT_EQ(show(*value), "{kind: \"fs\", message: \"gone\", path: \"/x\"}");
}

}  // namespace
}  // namespace vemo
