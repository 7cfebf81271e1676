// Calls with named arguments, and the entry from tree-walker code into compiled code,
// which matches names with the same checks in the same order.
#include <gtest/gtest.h>

#include "machine.h"
#include "../interpreter/value_builders.h"
#include "tree/evaluator.h"

namespace vemo {
namespace {
using namespace test;

// fn f(a, b = 2) { a * 10 + b }
ChunkRef f_body() {
  ChunkBuilder b("f");
  // Asks whether argument 1 was supplied, not whether its slot is null. For f(1) the default 2 is
  // stored and the result is 1 * 10 + 2 = 12; with b = 5 the store is jumped over and the result
  // is 15.
  b.jump(Op::JumpIfArgGiven, "given", {.x = 1}).load(I(2)).op(Op::StoreLocal, {.x = 1}).label("given");
  b.op(Op::LocalOpConst, {.x = 0, .y = b.constant(I(10)), .a = 2}).op(Op::LoadLocal, {.x = 1}).op(Op::BinAdd).ret();
  return b.build();
}

// fn g(x) { x }
ChunkRef g_body() {
  ChunkBuilder b("g");
  b.op(Op::LoadLocal, {.x = 0}).ret();
  return b.build();
}

// Names are kept as a list of pairs, not a map, because their order and their duplicates are what
// the rows test.
struct Call {
  std::vector<Value> positional;
  std::vector<std::pair<std::string, Value>> named;
};

// callee(positional..., name: value...) through CallValueNamed.
std::string call_named(Machine& m, const Value& callee, const Call& call) {
  ChunkBuilder b;
  std::vector<Value> names;
  for (const auto& [name, v] : call.named) names.push_back(S(name.c_str()));
  // The stack holds the callee, then the positional values, then the named values in written
  // order. For f(1, b: 5) that is f, 1, 5, with the list ["b"] as a constant and a positional
  // count of 1.
  b.load(callee);
  for (const Value& v : call.positional) b.load(v);
  for (const auto& [name, v] : call.named) b.load(v);
  b.op(Op::CallValueNamed, {.x = b.constant(Value::list(names)), .y = call.positional.size()}).ret();
  return m.text(b.build());
}

// The same call from tree-walker code.
std::string call_from_tree_walker(Machine& m, const Value& callee, const Call& call) {
  Evaluator ev;
  ev.scope = m.globals;
  // A copy, since the rows are shared by two tests and the call takes its named arguments by move.
  NamedArgs named(call.named.begin(), call.named.end());
  Outcome out = call_function(ev, callee, call.positional, std::move(named), StackFrame{"f", 0, 0});
  if (out.is_value()) return debug_value(out.value());
  // Handled before `err()` is read, which is left for the remaining kind of signal.
  if (out.signal().kind() == Signal::Kind::Cancelled) return "cancelled";
  // Uses the same prefix as `Machine::describe`, so one expected text serves both ways of calling.
  return "error: " + out.signal().err().message;
}

struct Row {
  const char* what;
  int callee;  // 0: f(a, b = 2), 1: g(x)
  Call call;
  std::string want;
};

// Both tests below run this one table, so a change to the checks or their order in just one of the
// two entries shows up as a failing row.
const std::vector<Row>& rows() {
  static const std::vector<Row> rows = {
      {"b by name skips its default", 0, {{I(1)}, {{"b", I(5)}}}, "Int(15)"},
      {"both by name", 0, {{}, {{"b", I(5)}, {"a", I(3)}}}, "Int(35)"},
      {"no names runs as a positional call", 0, {{I(1)}, {}}, "Int(12)"},
      {"a required parameter left out", 0, {{}, {{"b", I(5)}}}, "error: 'f' is missing required argument 'a'"},
      {"a name given twice", 0, {{}, {{"a", I(1)}, {"a", I(2)}}},
       "error: Parameter 'a' was specified more than once by name"},
      {"a name also given by position", 0, {{I(1)}, {{"a", I(2)}}},
       "error: Parameter 'a' was passed both positionally and by name"},
      {"an unknown name before a duplicate", 0, {{}, {{"z", I(1)}, {"a", I(1)}, {"a", I(2)}}},
       "error: Unknown named argument 'z'"},
      {"a duplicate before an unknown name", 0, {{}, {{"a", I(1)}, {"a", I(2)}, {"z", I(1)}}},
       "error: Parameter 'a' was specified more than once by name"},
      {"the count before the overlap", 1, {{I(1)}, {{"x", I(2)}}}, "error: 'g' expects 1 argument(s), got 2"},
      {"too many in all", 0, {{I(1), I(2)}, {{"b", I(3)}}}, "error: 'f' expects 1..2 argument(s), got 3"},
  };
  return rows;
}

TEST(VmNamedArgs, CompiledCalleesMatchNamesInOrder) {
  for (const Row& row : rows()) {
    Machine m;
    // The install order gives the indexes that `Row::callee` uses: 0 for `f`, 1 for `g`. The
    // trailing {1} marks parameter 1 of `f` as having a default, hence "1..2" in its count error.
    m.install({function("f", {"a", "b"}, f_body(), {1}), function("g", {"x"}, g_body())});
    EXPECT_EQ(call_named(m, m.closure(row.callee), row.call), row.want) << row.what;
  }
}

TEST(VmNamedArgs, TreeWalkerEntryMatchesTheSameWay) {
  for (const Row& row : rows()) {
    Machine m;
    m.install({function("f", {"a", "b"}, f_body(), {1}), function("g", {"x"}, g_body())});
    EXPECT_EQ(call_from_tree_walker(m, m.closure(row.callee), row.call), row.want) << row.what;
  }
}

TEST(VmNamedArgs, TreeWalkerEntryResults) {
  Machine m;
  ChunkBuilder raise("r");
  // Raised at 4:4 inside the chunk, yet the tree-walker entry hands on the message with no
  // position and an empty stack, as the checks below require.
  raise.at(4, 4).named(Op::RaiseConst, "plain failure").ret();
  m.install({function("r", {}, raise.build())});
  Evaluator ev;
  ev.scope = m.globals;
  Outcome out = call_function(ev, m.closure(0), {}, {}, StackFrame{"r", 0, 0});
  ASSERT_FALSE(out.is_value());
  ASSERT_TRUE(out.signal().is_error());
  EXPECT_EQ(out.signal().err().message, "plain failure");
  EXPECT_TRUE(out.signal().err().stack.empty());
  EXPECT_FALSE(out.signal().err().position);

  // The token is already set when the call starts, so the function that has just failed with its
  // own error now comes back as cancelled.
  ev.cancel_token = std::make_shared<std::atomic<bool>>(true);
  Outcome cancelled = call_function(ev, m.closure(0), {}, {}, StackFrame{"r", 0, 0});
  ASSERT_FALSE(cancelled.is_value());
  EXPECT_EQ(cancelled.signal().kind(), Signal::Kind::Cancelled);
}

TEST(VmNamedArgs, NativesReceiveOneMapOfNames) {
  // Returns its arguments as a list, so the result shows exactly what the native was handed.
  auto shows_args = [](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
    return Value::list(std::vector<Value>(args, args + argc));
  };
  Machine m;
  // The last flag lets a native accept names. They arrive as one map after the positional values;
  // a repeated name is no error here, and its last value wins, so `mode` ends as "w".
  Value open = make_native_fn("open", shows_args, 0, true);
  Value closed = make_native_fn("fs_read", shows_args, 0, false);
  EXPECT_EQ(call_named(m, open, {{I(1), I(2)}, {{"mode", S("r")}, {"size", I(3)}, {"mode", S("w")}}}),
            "List([Int(1), Int(2), Map({\"mode\": String(\"w\"), \"size\": Int(3)})])");
  // The map is passed even when no names are given, so one positional value makes two arguments.
  EXPECT_EQ(call_named(m, open, {{I(1)}, {}}), "List([Int(1), Map({})])");
  EXPECT_EQ(call_named(m, closed, {{I(1)}, {{"mode", S("r")}}}),
            "error: fs_read() is a native function and doesn't accept named arguments");
  // Refused with an empty name list too: a call through this opcode is enough, whatever names it
  // holds.
  EXPECT_EQ(call_named(m, closed, {{}, {}}),
            "error: fs_read() is a native function and doesn't accept named arguments");
  EXPECT_EQ(call_named(m, I(3), {{}, {{"a", I(1)}}}), "error: Can't call int");
}

TEST(VmNamedArgs, NamesConstantMustBeAList) {
  Machine m;
  ChunkBuilder b;
  // The callee is an int, which could not be called either, but the bad names constant is the
  // error reported, so it is checked first.
  b.load(I(1)).op(Op::CallValueNamed, {.x = b.constant(S("a")), .y = 0}).ret();
  EXPECT_EQ(m.text(b.build()), "error: VM internal error: bad named-args constant");
}

}  // namespace
}  // namespace vemo
