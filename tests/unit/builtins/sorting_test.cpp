/*
 * Exercises the three list sorts, which differ in where the order comes from: `sort` compares the
 * elements themselves, `sort_by` compares keys that a callback computes beforehand, and
 * `sort_with` asks a comparator callback for a sign. Callbacks made with `native` capture local
 * counters or logs, which lets the tests pin how often and with what they are called. Equal
 * elements are expected to keep their order in all three, and a failed comparison or callback ends
 * the sort with an error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "builtin_harness.h"

namespace vemo {
namespace {
using namespace test;

TEST(Sort, Table) {
  Builtins b;
  // A single element is never compared, so a list or a map passes here, while two empty lists
  // already fail with "can't compare list and list".
  Value one_list = L({L({I(1)})});
  // Numbers of different kinds compare by value, and ties keep their input order: 2.0d, 2 and 2.0
  // come out as they went in, behind 1d. In a failing pair the later element is named first, so
  // `[1, "a"]` reports string and int. NaN has no order even against another float.
  run_table(b, {
      {"sort", {L({})}, "[]"},
      {"sort", {one_list}, "[[1]]"},
      {"sort", {L({M({})})}, "[{}]"},
      {"sort", {L({I(3), F(1.5), I(2)})}, "[1.5, 2, 3]"},
      {"sort", {L({S("b"), S("a"), S("B")})}, "[\"B\", \"a\", \"b\"]"},
      {"sort", {L({F(1.0), I(1)})}, "[1.0, 1]"},
      {"sort", {L({I(1), F(1.0)})}, "[1, 1.0]"},
      {"sort", {L({D("2.0"), I(2), F(2.0), D("1")})}, "[1d, 2.0d, 2, 2.0]"},
      {"sort", {L({B(true), B(false)})}, "[false, true]"},
      {"sort", {L({Bytes("b"), Bytes("a\xff"), Bytes("a")})}, "[b\"a\", b\"a\\xff\", b\"b\"]"},
      {"sort", {L({I(1), S("a")})}, "error: sort: can't compare string and int"},
      {"sort", {L({L({}), L({})})}, "error: sort: can't compare list and list"},
      {"sort", {L({F(1.0), F(NAN)})}, "error: sort: can't compare float and float"},
      {"sort", {L({I(3), I(2), N()})}, "error: sort: can't compare null and int"},
      {"sort", {R(5, 8)}, "[5, 6, 7]"},
      {"sort", {S("ba")}, "error: sort needs a list, got string"},
      {"sort", {}, "error: sort needs at least 1 argument(s)"},
  });
}

TEST(Sort, LongListsAreStableAcrossNumberKinds) {
  Builtins b;
  std::vector<Value> items;
  // The fixed seed makes the run repeatable. With 500 items on 20 keys each key recurs often, and
  // the alternation of ints and floats makes equal keys distinguishable.
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    int64_t k = static_cast<int64_t>(rng() % 20);
    items.push_back(i % 2 ? I(k) : F(static_cast<double>(k)));
  }
  auto sorted = b.call("sort", {Value::list(items)});
  ASSERT_TRUE(sorted);
  const auto& out = sorted->as_list();
  ASSERT_EQ(out.size(), items.size());
  // Within each key, the original order of ints and floats survives.
  for (int64_t k = 0; k < 20; ++k) {
    // Items with the same key differ only in kind, so the sequence of tags is enough to show
    // whether two equal ones changed places.
    std::vector<Tag> before, after;
    for (const Value& v : items) {
      if ((v.is_int() ? static_cast<double>(v.as_int()) : v.as_float()) == static_cast<double>(k)) before.push_back(v.tag());
    }
    for (const Value& v : out) {
      if ((v.is_int() ? static_cast<double>(v.as_int()) : v.as_float()) == static_cast<double>(k)) after.push_back(v.tag());
    }
    EXPECT_EQ(before, after) << k;
  }
  // Stability alone would also hold for an unsorted list, so the order is checked separately.
  for (size_t i = 1; i < out.size(); ++i) {
    double a = out[i - 1].is_int() ? static_cast<double>(out[i - 1].as_int()) : out[i - 1].as_float();
    double c = out[i].is_int() ? static_cast<double>(out[i].as_int()) : out[i].as_float();
    ASSERT_LE(a, c);
  }
}

TEST(Sort, LongListWithAnIncomparablePairFailsAndLeavesTheArgument) {
  Builtins b;
  std::vector<Value> items;
  for (int i = 0; i < 100; ++i) items.push_back(I(100 - i));
  items.push_back(S("x"));
  std::vector<Value> args{Value::list(items)};
  // Calls the function directly on `args` so that the caller's slot can be inspected afterwards.
  auto r = b.fn("sort").as_native().func(args.data(), 1, b.scope);
  ASSERT_FALSE(r);
  // Which element meets the string first depends on how the sort proceeds, so either order of the
  // names is accepted.
  EXPECT_TRUE(r.error() == "sort: can't compare string and int" || r.error() == "sort: can't compare int and string")
      << r.error();
  // The list must still be in its slot and unsorted after the failure: the input descends from
  // 100, so a partly sorted one would likely start with something else.
  ASSERT_TRUE(args[0].is_list());
  EXPECT_EQ(show(args[0].as_list()[0]), "100");
}

TEST(Sort, SortsTheOnlyReferenceInPlaceAndCopiesASharedOne) {
  Builtins b;
  std::vector<Value> args{L({I(3), I(1), I(2)})};
  // `args` holds the only reference, so the sort may reuse the payload; the same address in the
  // result proves that it did.
  const void* payload = args[0].heap_object();
  auto r = b.fn("sort").as_native().func(args.data(), 1, b.scope);
  EXPECT_EQ(r->heap_object(), payload);
  EXPECT_EQ(show(*r), "[1, 2, 3]");

  // `shared` stays alive beside the argument, so the sort has to work on a copy and leave this
  // list as it was.
  Value shared = L({S("b"), S("a")});
  auto copy = b.call("sort", {shared});
  EXPECT_EQ(show(*copy), "[\"a\", \"b\"]");
  EXPECT_EQ(show(shared), "[\"b\", \"a\"]");
}

TEST(SortBy, KeysAreComputedOncePerElementBeforeComparing) {
  Builtins b;
  int calls = 0;
  Value by_len = native("by_len", [&](const std::vector<Value>& a) -> Expected<Value> {
    ++calls;
    return Value::integer(static_cast<int64_t>(a[0].as_string().size()));
  });
  // "a" and "d" both have key 1 and stay in input order. Four elements cost four calls, however
  // many comparisons follow.
  EXPECT_EQ(b.run("sort_by", {L({S("ccc"), S("a"), S("bb"), S("d")}), by_len}), "[\"a\", \"d\", \"bb\", \"ccc\"]");
  EXPECT_EQ(calls, 4);
  calls = 0;
  EXPECT_EQ(b.run("sort_by", {L({}), by_len}), "[]");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(b.run("sort_by", {L({S("x")}), by_len}), "[\"x\"]");
  EXPECT_EQ(calls, 1);

  calls = 0;
  // Gives the keys 2, "odd" and 4. All three are computed before the mismatch is noticed, hence
  // three calls.
  Value mixed = native("mixed", [&](const std::vector<Value>& a) -> Expected<Value> {
    ++calls;
    return a[0].as_int() % 2 ? Value::string("odd") : a[0];
  });
  EXPECT_EQ(b.run("sort_by", {L({I(2), I(1), I(4)}), mixed}), "error: sort_by: can't compare keys string and int");
  EXPECT_EQ(calls, 3);

  calls = 0;
  // The first failing key stops the work: elements 4 and 5 are never asked for theirs, and the
  // callback's text comes through without a prefix.
  Value third_fails = native("third", [&](const std::vector<Value>& a) -> Expected<Value> {
    if (++calls == 3) return error_text("bad key");
    return a[0];
  });
  EXPECT_EQ(b.run("sort_by", {L({I(1), I(2), I(3), I(4), I(5)}), third_fails}), "error: bad key");
  EXPECT_EQ(calls, 3);

  // The callback's type is checked even when the list is empty and it would never be called.
  run_table(b, {
      {"sort_by", {S("x"), by_len}, "error: sort_by needs a list, got string"},
      {"sort_by", {L({}), I(1)}, "error: sort_by needs a function, got int"},
      {"sort_by", {L({})}, "error: sort_by needs at least 2 argument(s)"},
  });
}

TEST(SortWith, BinaryInsertionWithTheComparatorsSign) {
  Builtins b;
  std::vector<std::pair<std::string, std::string>> seen;
  // Logs each pair in the order the comparator receives it.
  Value diff = native("diff", [&](const std::vector<Value>& a) -> Expected<Value> {
    seen.emplace_back(show(a[0]), show(a[1]));
    if (a[0].is_float()) return Value::floating(a[0].as_float() - a[1].as_float());
    return Value::integer(a[0].as_int() - a[1].as_int());
  });
  EXPECT_EQ(b.run("sort_with", {L({I(3), I(1), I(2), I(5), I(4)}), diff}), "[1, 2, 3, 4, 5]");
  seen.clear();
  // The difference is about 0.3, positive but below 1, and it does not move the elements: a
  // fractional result under 1 counts as a tie. The log shows the earlier element passed first.
  EXPECT_EQ(b.run("sort_with", {L({F(0.5), F(0.2)}), diff}), "[0.5, 0.2]");
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"0.5", "0.2"}}));
  seen.clear();
  EXPECT_EQ(b.run("sort_with", {L({I(9)}), diff}), "[9]");
  EXPECT_TRUE(seen.empty());

  // A comparator that always ties leaves the input order alone, and NaN is treated as a tie too.
  Value zero = native("zero", [](const std::vector<Value>&) -> Expected<Value> { return Value::integer(0); });
  EXPECT_EQ(b.run("sort_with", {L({I(3), I(1), I(2)}), zero}), "[3, 1, 2]");
  Value nan = native("nan", [](const std::vector<Value>&) -> Expected<Value> { return Value::floating(NAN); });
  EXPECT_EQ(b.run("sort_with", {L({I(3), I(1), I(2)}), nan}), "[3, 1, 2]");
  // Any result that isn't a number is an error, and a comparator's own error is passed on
  // unchanged.
  Value text = native("text", [](const std::vector<Value>&) -> Expected<Value> { return Value::string("x"); });
  EXPECT_EQ(b.run("sort_with", {L({I(3), I(1)}), text}),
            "error: sort_with: the comparator must return a number, got string");
  Value boom = native("boom", [](const std::vector<Value>&) -> Expected<Value> { return error_text("boom"); });
  EXPECT_EQ(b.run("sort_with", {L({I(3), I(1)}), boom}), "error: boom");
  EXPECT_EQ(b.run("sort_with", {N(), boom}), "error: sort_with needs a list, got null");
}

}  // namespace
}  // namespace vemo
