// Syntax trees deeper than the stack that walks them: a tree parsed on a thread with a
// large stack, then compiled, run, matched and rendered on a thread with a small one,
// ends in an error of the walk, never in a crash; walks that cannot fail finish.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "runtime/builtins/registry.h"
#include "tree/tree_walker.h"
#include "runtime/value_text.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/env.h"
#include "support/stack_thread.h"
#include "driver/runner.h"

namespace vemo {
namespace {

constexpr int kDepth = 4000;
constexpr int kBlocks = 2000;     // each holds a statement, and costs more stack to parse
constexpr int kTypeDepth = 12000;  // a check of a type costs little stack per level
constexpr size_t kSmallStack = size_t{1} << 20;

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Parsed with the nesting limit out of the way, on a thread with room for the depth.
std::shared_ptr<const std::vector<Stmt>> parse_deep(const std::string& source) {
  EXPECT_TRUE(env_set("VEMO_MAX_PARSE_DEPTH", "100000000").ok());
  std::shared_ptr<const std::vector<Stmt>> program;
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    Lexer lexer(source);
    auto tokens = tokenize(lexer);
    if (!tokens) {
      ADD_FAILURE() << tokens.error();
      return 1;
    }
    auto parsed = parse_program(tokens.value());
    if (!parsed) {
      ADD_FAILURE() << parsed.error().substr(0, 200);
      return 1;
    }
    program = std::make_shared<const std::vector<Stmt>>(std::move(parsed).value());
    return 0;
  });
  EXPECT_TRUE(env_unset("VEMO_MAX_PARSE_DEPTH").ok());
  return program;
}

// A list nested `depth` times around 1.
Value nested_list(int depth) {
  Value v = Value::integer(1);
  for (int i = 0; i < depth; ++i) v = Value::list({std::move(v)});
  return v;
}

template <class F>
std::string on_small_stack(F&& walk) {
  std::string text;
  run_on_stack_thread(kSmallStack, [&] {
    text = walk();
    return 0;
  });
  return text;
}

// The value or the error message of the program run by the virtual machine.
std::string run_compiled_here(const std::vector<Stmt>& program, Value v) {
  auto compiled = compile_program(program, {"v"}, {}, false);
  if (!compiled) return "compile error: " + compiled.error();
  VmState state = new_interpreter_with_builtins();
  {
    std::unique_lock lock(state.globals->lock);
    define_mutable(*state.globals, "v", std::move(v));
  }
  VmResult r = run_compiled_program(state, compiled.value().main, compiled.value().functions);
  std::unique_lock lock(state.globals->lock);
  state.globals->vars.clear();
  return r.ok() ? display_value(r.value()) : "error: " + r.error().message;
}

std::string run_compiled(const std::vector<Stmt>& program, Value v) {
  return on_small_stack([&] { return run_compiled_here(program, std::move(v)); });
}

// The same on the tree-walker.
std::string run_tree_here(const std::shared_ptr<const std::vector<Stmt>>& program, Value v) {
  EnvRef root = new_root_env();
  register_builtins(*root);
  Evaluator ev = new_evaluator(new_child_env(root));
  {
    std::unique_lock lock(ev.scope->lock);
    define_mutable(*ev.scope, "v", std::move(v));
  }
  ev.tree = program;
  Outcome o = exec_statement(ev, *program);
  std::string text = o.is_value()                ? display_value(o.value())
                     : o.signal().is_error()     ? "error: " + o.signal().err().message
                                                 : "<signal>";
  std::unique_lock lock(ev.scope->lock);
  ev.scope->vars.clear();
  return text;
}

std::string run_tree(const std::shared_ptr<const std::vector<Stmt>>& program, Value v) {
  return on_small_stack([&] { return run_tree_here(program, std::move(v)); });
}

TEST(DeepTrees, PatternsMatchUntilTheStackRunsLow) {
  auto program = parse_deep("match v { " + repeat("[", kDepth) + "x" + repeat("]", kDepth) + " => x, _ => 0 }");
  ASSERT_TRUE(program);
  const std::string deep = "pattern nests too deeply to match - split it into smaller parts";
  EXPECT_EQ(run_compiled(*program, nested_list(kDepth)), "error: " + deep);
  EXPECT_EQ(run_tree(program, nested_list(kDepth)).substr(0, 7 + deep.size()), "error: " + deep);
  // A subject that differs at once never goes deep.
  EXPECT_EQ(run_compiled(*program, Value::integer(3)), "0");
  EXPECT_EQ(run_tree(program, Value::integer(3)), "0");
}

TEST(DeepTrees, TemplatesEndInTheirOwnError) {
  auto program = parse_deep("template t(x) = \"" + repeat("{if x}", kDepth) + "y" + repeat("{end}", kDepth) +
                            "\"\nt(v)");
  ASSERT_TRUE(program);
  EXPECT_EQ(run_compiled(*program, Value::boolean(true)),
            "compile error: template nests too deeply to compile - split it into smaller parts");
  const std::string deep = "error: template nests too deeply to render - split it into smaller parts";
  EXPECT_EQ(run_tree(program, Value::boolean(true)).substr(0, deep.size()), deep);
}

TEST(DeepTrees, DeclaredTypesAreCheckedAtAnyDepth) {
  auto program = parse_deep("type Deep = Deep { v: " + repeat("List<", kTypeDepth) + "Int" + repeat(">", kTypeDepth) +
                            " }\nlet d = Deep { v: v }\nlen(d.v)");
  ASSERT_TRUE(program);
  EXPECT_EQ(run_compiled(*program, nested_list(kTypeDepth)), "1");
  EXPECT_EQ(run_tree(program, nested_list(kTypeDepth)), "1");
}

TEST(DeepTrees, ExpressionsAndBlocksEndInTheirOwnError) {
  const std::string compiling = "compile error: expression nests too deeply to compile - split it into smaller parts";
  const std::string evaluating = "error: expression nests too deeply to evaluate - split it into smaller parts";
  auto lists = parse_deep("len(" + repeat("[", kDepth) + "1" + repeat("]", kDepth) + ")");
  ASSERT_TRUE(lists);
  EXPECT_EQ(run_compiled(*lists, Value()).substr(0, compiling.size()), compiling);
  EXPECT_EQ(run_tree(lists, Value()).substr(0, evaluating.size()), evaluating);
  auto blocks = parse_deep("fn f() " + repeat("{ let a = 1\n", kBlocks) + "a" + repeat("}", kBlocks) + "\nf()");
  ASSERT_TRUE(blocks);
  EXPECT_EQ(run_compiled(*blocks, Value()).substr(0, compiling.size()), compiling);
  EXPECT_EQ(run_tree(blocks, Value()).substr(0, evaluating.size()), evaluating);
}

}  // namespace
}  // namespace vemo
