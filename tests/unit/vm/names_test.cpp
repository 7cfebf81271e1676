// Global names: lookups, stores, definitions and the take opcode.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "machine.h"
#include "../interpreter/value_builders.h"

namespace vemo {
namespace {
using namespace test;

const char* kImmutable =
    "error: Can't reassign immutable variable 'x' (declared with let/const; use 'mut' to allow reassignment)";

TEST(VmNames, LoadNameAndItsSuggestions) {
  Machine m;
  m.define("count", I(3));
  {
    ChunkBuilder b;
    b.named(Op::LoadName, "count").ret();
    EXPECT_EQ(m.text(b.build()), "Int(3)");
  }
  {
    ChunkBuilder b;
    b.named(Op::LoadName, "cuont").ret();
    EXPECT_EQ(m.text(b.build()), "error: Undefined variable 'cuont' - did you mean 'count'?");
  }
  {
    ChunkBuilder b;
    b.raw().declared_names = {"widget"};
    b.named(Op::LoadName, "widgte").ret();
    EXPECT_EQ(m.text(b.build()), "error: Undefined variable 'widgte' - did you mean 'widget'?");
  }
  {
    ChunkBuilder b;
    b.named(Op::LoadName, "zzz").ret();
    EXPECT_EQ(m.text(b.build()), "error: Undefined variable 'zzz' - is it defined, in scope, and spelled right?");
  }
  {
    // A name constant that is not a string names the empty name.
    ChunkBuilder b;
    b.op(Op::LoadName, {.x = b.constant(I(1))}).ret();
    EXPECT_EQ(m.text(b.build()), "error: Undefined variable '' - is it defined, in scope, and spelled right?");
  }
}

TEST(VmNames, StoreNameAssignsOrDefines) {
  struct Row {
    const char* what;
    std::function<void(Machine&)> setup;
    std::string want;  // the result of `x = 5; x`
  };
  std::vector<Row> rows = {
      {"an unbound name is defined", [](Machine&) {}, "Int(5)"},
      {"a mutable global is reassigned", [](Machine& m) { m.define("x", I(1), true); }, "Int(5)"},
      {"an immutable global is refused", [](Machine& m) { m.define("x", I(1)); }, kImmutable},
      {"a builtin gives way to a new global", [](Machine& m) { m.builtin("x", I(1)); }, "Int(5)"},
  };
  for (const Row& row : rows) {
    Machine m;
    row.setup(m);
    ChunkBuilder b;
    b.load(I(5)).named(Op::StoreName, "x").named(Op::LoadName, "x").ret();
    EXPECT_EQ(m.text(b.build()), row.want) << row.what;
  }

  // The global that replaced a builtin is reassignable.
  Machine m;
  m.builtin("x", I(1));
  ChunkBuilder b;
  b.load(I(5)).named(Op::StoreName, "x").load(I(6)).named(Op::StoreName, "x").named(Op::LoadName, "x").ret();
  EXPECT_EQ(m.text(b.build()), "Int(6)");
}

TEST(VmNames, DefineNameTakesItsMutability) {
  for (uint8_t flag : {0, 1}) {
    Machine m;
    m.define("x", S("old"));
    ChunkBuilder b;
    b.load(I(1)).named(Op::DefineName, "x", {.a = flag});
    b.load(I(2)).named(Op::StoreName, "x").named(Op::LoadName, "x").ret();
    EXPECT_EQ(m.text(b.build()), flag ? "Int(2)" : kImmutable) << int(flag);
  }
}

TEST(VmNames, TakeNameMovesOnlyReassignableValues) {
  {
    Machine m;
    m.define("xs", L({I(1)}), true);
    ChunkBuilder b;
    b.named(Op::TakeName, "xs").op(Op::Pop).named(Op::LoadName, "xs").ret();
    EXPECT_EQ(m.text(b.build()), "Null");
  }
  {
    Machine m;
    m.define("xs", L({I(1)}));
    ChunkBuilder b;
    b.named(Op::TakeName, "xs").op(Op::Pop).named(Op::LoadName, "xs").ret();
    EXPECT_EQ(m.text(b.build()), "List([Int(1)])");
  }
  {
    Machine m;
    ChunkBuilder b;
    b.named(Op::TakeName, "xs").ret();
    EXPECT_EQ(m.text(b.build()), "error: Undefined variable 'xs' - is it defined, in scope, and spelled right?");
  }
}

// One chunk's instructions remember the bindings they found: runs of the same chunk over
// other globals, after a later definition of the name (a session's next snippet) or after
// the globals were emptied must not see a remembered one.
TEST(VmNames, RememberedBindingsFollowTheGlobals) {
  ChunkBuilder b;
  b.load(I(1)).named(Op::AddToName, "n").named(Op::LoadName, "g").ret();
  ChunkRef chunk = b.build();
  Machine first;
  first.define("g", I(1));
  first.define("n", I(0), true);
  EXPECT_EQ(first.text(chunk), "Int(1)");
  EXPECT_EQ(first.text(chunk), "Int(1)");
  first.define("g", I(2));
  EXPECT_EQ(first.text(chunk), "Int(2)");
  EXPECT_EQ(first.text(chunk), "Int(2)");
  EXPECT_EQ(first.text(chunk), "Int(2)");
  EXPECT_EQ(first.global_text("n"), "Int(5)");

  Machine second;
  second.define("g", I(3));
  second.define("n", I(10), true);
  EXPECT_EQ(second.text(chunk), "Int(3)");
  EXPECT_EQ(second.global_text("n"), "Int(11)");
  first.define("n", I(0));
  EXPECT_EQ(first.text(chunk),
            "error: Can't reassign immutable variable 'n' (declared with let/const; use 'mut' to allow reassignment)");
}

// The inline hits of StoreName, AddToName and CallName write and call only what the
// general path would: a binding redefined, made immutable or turned into a builtin after
// the sites were filled is not written through the remembered one.
TEST(VmNames, InlineHitsFollowTheGlobals) {
  ChunkBuilder store;
  store.load(I(7)).named(Op::StoreName, "x").named(Op::LoadName, "x").ret();
  ChunkRef chunk = store.build();
  Machine m;
  m.define("x", I(1), true);
  EXPECT_EQ(m.text(chunk), "Int(7)");
  EXPECT_EQ(m.text(chunk), "Int(7)");
  m.define("x", I(1));
  EXPECT_EQ(m.text(chunk), kImmutable);
  EXPECT_EQ(m.global_text("x"), "Int(1)");
  m.builtin("x", I(2));
  EXPECT_EQ(m.text(chunk), "Int(7)");

  ChunkBuilder add;
  add.load(S("b")).named(Op::AddToName, "t").named(Op::LoadName, "t").ret();
  ChunkRef adding = add.build();
  m.define("t", I(1), true);
  EXPECT_EQ(m.text(adding), "String(\"1b\")");
  m.define("t", S("a"), true);
  EXPECT_EQ(m.text(adding), "String(\"ab\")");
  m.define("t", I(1), true);
  ChunkBuilder add_int;
  add_int.load(I(INT64_MAX)).named(Op::AddToName, "t").named(Op::LoadName, "t").ret();
  ChunkRef adding_int = add_int.build();
  EXPECT_EQ(m.text(adding_int), "error: That addition overflowed - the result is too big for a 64-bit integer.");
  EXPECT_EQ(m.global_text("t"), "Int(1)");

  auto answer = [](int64_t n) {
    return make_native_fn("f", [n](Value*, size_t, const EnvRef&) -> Expected<Value> { return Value::integer(n); }, 0,
                          false);
  };
  ChunkBuilder call;
  call.named(Op::CallName, "f", {.y = 0}).ret();
  ChunkRef calling = call.build();
  m.define("f", answer(1));
  EXPECT_EQ(m.text(calling), "Int(1)");
  EXPECT_EQ(m.text(calling), "Int(1)");
  m.define("f", answer(2));
  EXPECT_EQ(m.text(calling), "Int(2)");
  m.define("f", I(3));
  EXPECT_EQ(m.text(calling), "error: Can't call int");
}

// A sum stored to a global adds as BinAdd adds and stores as StoreName stores, on the
// unlocked hit of a thread alone and under the lock while threads run side by side; a
// second run goes through the site the first one filled.
TEST(VmNames, AddStoreNameAddsAndStoresAsItsTwoInstructionsDid) {
  const char* kOverflow = "error: That addition overflowed - the result is too big for a 64-bit integer.";
  auto native = make_native_fn("n", [](Value*, size_t, const EnvRef&) -> Expected<Value> { return Value(); }, 0, false);
  struct Row {
    const char* what;
    std::function<void(Machine&)> setup;
    Value left;
    Value right;
    std::string want;   // the result of `g = left + right; g`
    std::string after;  // `g` afterwards
  };
  std::vector<Row> rows = {
      {"two Ints over an Int", [](Machine& m) { m.define("g", I(1), true); }, I(2), I(3), "Int(5)", "Int(5)"},
      {"two Ints over a text", [](Machine& m) { m.define("g", S("old"), true); }, I(2), I(3), "Int(5)", "Int(5)"},
      {"two texts over an Int", [](Machine& m) { m.define("g", I(1), true); }, S("a"), S("b"), "String(\"ab\")",
       "String(\"ab\")"},
      {"two texts over a text", [](Machine& m) { m.define("g", S("old"), true); }, S("a"), S("b"),
       "String(\"ab\")", "String(\"ab\")"},
      {"an Int and a Float", [](Machine& m) { m.define("g", I(1), true); }, I(1), F(0.5), "Float(1.5)",
       "Float(1.5)"},
      {"lists", [](Machine& m) { m.define("g", I(1), true); }, L({I(1)}), L({I(2)}), "List([Int(1), Int(2)])",
       "List([Int(1), Int(2)])"},
      {"an overflow", [](Machine& m) { m.define("g", I(1), true); }, I(INT64_MAX), I(1), kOverflow, "Int(1)"},
      {"an Int and null", [](Machine& m) { m.define("g", I(1), true); }, I(1), N(),
       "error: Can't add int and null - try converting one with int(), float(), string(), or decimal().", "Int(1)"},
      {"an immutable global", [](Machine& m) { m.define("g", I(1)); }, I(2), I(3),
       "error: Can't reassign immutable variable 'g' (declared with let/const; use 'mut' to allow reassignment)",
       "Int(1)"},
      {"a builtin", [](Machine& m) { m.builtin("g", I(1)); }, I(2), I(3), "Int(5)", "Int(5)"},
      {"a native", [&](Machine& m) { m.define("g", native, true); }, I(2), I(3), "Int(5)", "Int(5)"},
      {"an unbound name", [](Machine&) {}, I(2), I(3), "Int(5)", "Int(5)"},
  };
  for (bool side_by_side : {false, true}) {
    std::optional<SideBySideThreads> threads;
    if (side_by_side) threads.emplace(1);
    for (const Row& row : rows) {
      Machine m;
      row.setup(m);
      ChunkBuilder b;
      b.load(row.left).load(row.right).named(Op::AddStoreName, "g").named(Op::LoadName, "g").ret();
      ChunkRef chunk = b.build();
      for (int run = 0; run < 2; ++run) EXPECT_EQ(m.text(chunk), row.want) << row.what << " " << side_by_side << run;
      EXPECT_EQ(m.global_text("g"), row.after) << row.what << " " << side_by_side;
    }
  }
}

// A store or sum of a thread alone takes no lock but still counts a write section, so a
// stamp taken before it is refused after it; a load leaves the count as it was.
TEST(VmNames, WritesOfAThreadAloneMoveTheWriteCount) {
  ASSERT_FALSE(threads_side_by_side());
  struct Row {
    const char* what;
    std::function<void(ChunkBuilder&)> code;
    bool writes;
  };
  std::vector<Row> rows = {
      {"StoreName", [](ChunkBuilder& b) { b.load(I(2)).named(Op::StoreName, "g"); }, true},
      {"StoreName of a text", [](ChunkBuilder& b) { b.load(S("t")).named(Op::StoreName, "g"); }, true},
      {"AddStoreName", [](ChunkBuilder& b) { b.load(I(2)).load(I(3)).named(Op::AddStoreName, "g"); }, true},
      {"LoadName", [](ChunkBuilder& b) { b.named(Op::LoadName, "g").op(Op::Pop); }, false},
  };
  for (const Row& row : rows) {
    Machine m;
    m.define("g", I(1), true);
    ChunkBuilder b;
    row.code(b);
    b.load(N()).ret();
    ChunkRef chunk = b.build();
    ASSERT_EQ(m.text(chunk), "Null") << row.what;  // the site is filled
    const uint64_t stamp = m.globals->lock.stamp();
    ASSERT_EQ(m.text(chunk), "Null") << row.what;
    EXPECT_EQ(m.globals->lock.unchanged_since(stamp), !row.writes) << row.what;
  }
}

}  // namespace
}  // namespace vemo
