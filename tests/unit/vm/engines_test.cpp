// Compiled code and tree-walker code calling each other, with errors, structured values
// and the depth limit carried across.
#include <gtest/gtest.h>

#include "../interpreter/value_builders.h"
#include "runtime/builtins/registry.h"
#include "tree/tree_walker.h"
#include "lexer/lexer.h"
#include "machine.h"
#include "parser/parser.h"
#include "support/env.h"

namespace vemo {
namespace {
using namespace test;

// Runs source on the tree-walker in the machine's globals.
Outcome run_tree(Machine& m, const std::string& source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  EXPECT_TRUE(tokens.ok()) << tokens.error();
  auto parsed = parse_program(tokens.value());
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  auto program = std::make_shared<const std::vector<Stmt>>(std::move(parsed).value());
  Evaluator ev = new_evaluator(m.globals);
  ev.tree = program;
  return exec_statement(ev, *program);
}

std::string tree_text(Machine& m, const std::string& source) {
  Outcome o = run_tree(m, source);
  if (o.is_value()) return debug_value(o.value());
  if (!o.signal().is_error()) return "<signal>";
  const EvalError& e = o.signal().err();
  return "error: " + e.message + (e.value ? " with " + debug_value(*e.value) : "");
}

// fn add1(x) { x + 1 }, compiled.
CompiledFunction add1() {
  ChunkBuilder b("add1");
  b.op(Op::LocalOpConst, {.x = 0, .y = b.constant(I(1)), .a = 0}).ret();
  return function("add1", {"x"}, b.build());
}

TEST(VmEngines, CompiledCodeCallsTreeWalkerFunctions) {
  Machine m;
  register_builtins(*m.globals);
  ASSERT_TRUE(run_tree(m, "fn twice(x) { x * 2 }\nfn fail(x) { error({\"kind\": \"k\", \"message\": x}) }").is_value());
  {
    ChunkBuilder b;
    b.load(I(21)).named(Op::CallName, "twice", {.y = 1}).ret();
    EXPECT_EQ(m.text(b.build()), "Int(42)");
  }
  {
    ChunkBuilder b;
    b.at(3, 9).load(S("no")).named(Op::CallName, "fail", {.y = 1}).ret();
    VmResult r = m.run(b.build());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "no");
    ASSERT_TRUE(r.error().value);
    EXPECT_EQ(debug_value(*r.error().value), "Map({\"kind\": String(\"k\"), \"message\": String(\"no\")})");
    EXPECT_EQ(r.error().position->line, 3u);
    EXPECT_TRUE(r.error().frames.empty());
  }
  {
    // Arity is the tree-walker's to check, under the name the VM called it by.
    ChunkBuilder b;
    b.named(Op::CallName, "twice").ret();
    EXPECT_EQ(m.text(b.build()), "error: 'twice' expects 1 argument(s), got 0");
  }
}

TEST(VmEngines, TreeWalkerCodeCallsCompiledFunctions) {
  Machine m;
  register_builtins(*m.globals);
  ChunkBuilder boom("boom");
  boom.load(M({{"kind", S("io")}, {"message", S("disk full")}})).named(Op::LoadName, "error");
  boom.op(Op::Swap).op(Op::CallValue, {.x = 1}).ret();
  m.install({add1(), function("boom", {}, boom.build())});
  m.define("add1", m.closure(0));
  m.define("boom", m.closure(1));
  EXPECT_EQ(tree_text(m, "add1(41)"), "Int(42)");
  EXPECT_EQ(tree_text(m, "add1(x: 1)"), "Int(2)");
  EXPECT_EQ(tree_text(m, "add1(y: 1)"), "error: Unknown named argument 'y'");
  EXPECT_EQ(tree_text(m, "try { boom() } catch (e) { e[\"kind\"] }"), "String(\"io\")");
  EXPECT_EQ(tree_text(m, "boom()"),
            "error: disk full with Map({\"kind\": String(\"io\"), \"message\": String(\"disk full\")})");
}

// Both engines count on the one per-thread depth: a native called from compiled code
// under a tree-walker call sees the calls of both.
TEST(VmEngines, BothEnginesCountOnOneThreadDepth) {
  Machine m;
  register_builtins(*m.globals);
  std::vector<uint64_t> seen;
  m.define("probe", make_native_fn(
                        "probe",
                        [&seen](Value*, size_t, const EnvRef&) -> Expected<Value> {
                          seen.push_back(call_nesting_depth());
                          return Value::null();
                        },
                        0, false));
  ChunkBuilder c("c");
  c.named(Op::CallName, "probe").ret();
  m.install({function("c", {}, c.build())});
  m.define("c", m.closure(0));
  ASSERT_TRUE(run_tree(m, "fn t() { c() }").is_value());
  ChunkBuilder direct;
  direct.named(Op::CallName, "c").ret();
  EXPECT_EQ(m.text(direct.build()), "Null");
  ChunkBuilder through_tree;
  through_tree.named(Op::CallName, "t").ret();
  EXPECT_EQ(m.text(through_tree.build()), "Null");
  // main -> c -> probe: main and c. main -> t -> c -> probe: main, t, and c twice, as
  // the tree-walker's call and as the run it starts.
  EXPECT_EQ(seen, (std::vector<uint64_t>{2, 4}));
  EXPECT_EQ(call_nesting_depth(), 0u);
}

// fn f(n) { g(n + 1) } compiled, fn g(n) { f(n) } tree-walked: each round trip crosses
// both engines and nests another run of the loop.
TEST(VmEngines, MutualRecursionAcrossEnginesMeetsTheLimit) {
  EXPECT_TRUE(env_set("VEMO_MAX_DEPTH", "30").ok());
  Machine m;
  register_builtins(*m.globals);
  ChunkBuilder f("f");
  f.op(Op::LocalOpConst, {.x = 0, .y = f.constant(I(1)), .a = 0}).named(Op::CallName, "g", {.y = 1}).ret();
  m.install({function("f", {"n"}, f.build())});
  m.define("f", m.closure(0));
  ASSERT_TRUE(run_tree(m, "fn g(n) { f(n) }").is_value());
  ChunkBuilder main;
  main.load(I(0)).named(Op::CallName, "f", {.y = 1}).ret();
  std::string got = m.text(main.build());
  EXPECT_TRUE(env_unset("VEMO_MAX_DEPTH").ok());
  EXPECT_EQ(got,
            "error: recursion limit exceeded (30 calls deep) - a function may be calling itself without a base case "
            "(raise VEMO_MAX_DEPTH if this is intended)");
  EXPECT_EQ(call_nesting_depth(), 0u);
}

}  // namespace
}  // namespace vemo
