// The program runner: what each driver returns for values and for every kind of error.
#include "driver/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compiler/compiler.h"
#include "runtime/builtin_rebinds.h"
#include "runtime/value_text.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/env.h"
#include "tree_run.h"
#include "../project/temp_dir.h"

namespace vemo {
namespace {
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string value_of(const Expected<Value>& r) { return r.ok() ? debug_value(r.value()) : "error: " + r.error(); }

TEST(Runner, ReturnsTheLastExpressionOrNull) {
  EXPECT_EQ(value_of(run_source("", std::nullopt)), "Null");
  EXPECT_EQ(value_of(run_source("let x = 1\nx + 1", std::nullopt)), "Int(2)");
  EXPECT_EQ(value_of(run_source("let x = 1", std::nullopt)), "Null");
  EXPECT_EQ(value_of(run_file("fn f(n) = n * 2\nf(21)", std::nullopt)), "Int(42)");
}

TEST(Runner, FrontEndAndCompileErrorsAreBareForSourcesAndRenderedForFiles) {
  const char* lex_error = "let s = \"open";
  auto bare = run_source(lex_error, std::nullopt);
  ASSERT_FALSE(bare.ok());
  EXPECT_THAT(bare.error(), Not(StartsWith("error: ")));
  EXPECT_THAT(bare.error(), HasSubstr("(line 1, col"));
  auto rendered = run_file(lex_error, std::nullopt);
  ASSERT_FALSE(rendered.ok());
  EXPECT_THAT(rendered.error(), StartsWith("error: "));
  EXPECT_THAT(rendered.error(), HasSubstr("1 | let s = \"open\n"));

  EXPECT_EQ(run_source("break", std::nullopt).error(), "Runtime error: 'break' outside of a loop");
  EXPECT_EQ(run_file("break", std::nullopt).error(), "error: 'break' outside of a loop\n");
}

TEST(Runner, RuntimeErrorsOfSourcesUseTheStandardRendering) {
  auto r = run_source("fn f() = [1][3]\n\nf()", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Runtime error: index 3 is out of bounds (len 1) (line 1, col 13)\n"
            "  Call stack (most recent first):\n"
            "    1. f (line 3, col 1)");
}

// The machine places an uncaught error and each call of its stack where the tree-walker
// does: an operator at itself, a call's frame at its callee and named after it as written,
// `error(v)` at `error`. A row's `lib` is the module lib.vemo beside the program.
TEST(Runner, ErrorsAndCallStacksArePlacedAsTheTreeWalkerPlacesThem) {
  struct Row {
    const char* source;
    const char* lib = nullptr;
    const char* max_depth = nullptr;  // VEMO_MAX_DEPTH for the row
  };
  const char* const failing_lib =
      "export fn f(x) {\n  if x > 1 { error(\"too big {x}\") }\n  x\n}\n"
      "export fn each(xs, h) {\n  for x in xs { h(x) }\n}\n";
  const Row rows[] = {
      {"fn bad(x) = x < 1\nprint(bad([1]))"},
      {"fn g(x) {\n  let y = x\n  y + missing\n}\nfn f(x) = g(x + 1)\nf(1)"},
      {"fn pick(xs, i) = xs[i]\nprint(pick([1, 2], 5))"},
      {"fn boom(n) = error(\"bad {n}\")\nfn twice(n) = boom(n) + boom(n)\nprint(twice(2))"},
      {"fn f() = [1][3]\n\nf()"},
      {"let a = 1\nlet s = \"ab\" * a - 1"},
      {"fn h(x) = x |> int\nprint(h(\"no\"))"},
      // A comparison that decides a jump fails at its operator.
      {"fn f(v) {\n  if v > 1.25 { print(v) }\n}\nf(\"s\")"},
      {"for v in [\"s\"] {\n  while v < 2 { print(v) }\n}"},
      // A sum stored back in place fails at its operator: a global, a local, a chain, a
      // literal step.
      {"mut g = 9223372036854775807\nfn f() {\n  print(1)\n  g = g + 1\n}\nf()"},
      {"fn f(n) {\n  mut t = 9223372036854775807\n  for i in 0..2 {\n    t = t + n\n  }\n}\nf(1)"},
      {"fn f() {\n  mut t = 9223372036854775800\n  t = t + 1 + 9 + 2\n}\nf()"},
      {"fn f() {\n  mut t = -9223372036854775807\n  t = t - 2\n}\nf()"},
      {"mut s = {a: 1}\nfor i in 0..2 {\n  s = s + {b: 2}\n}"},
      // A statement's own failure (a store, a destructuring) is placed at the statement.
      {"let v = 1\nfor i in 0..2 {\n  print(i)\n  v = 2\n}"},
      {"mut n = null\nfn f() {\n  n[1] = 2\n}\nf()"},
      {"mut r = {a: 1}\nfor i in 0..1 {\n  r.a.b = 3\n}"},
      {"mut x = 1.5\nif true {\n  x = push(x, 2)\n}"},
      {"fn f() {\n  let (a, b) = 5\n  a\n}\nf()"},
      // A global summed in place: a failed store is placed at the statement.
      {"let mut n = 2\nlet f = fn() {\n  n = n + 3\n}\nlet n = 5\nf()"},
      // The limit refuses the recursive call, not the native call among its arguments.
      {"fn rec(n, acc) {\n  if n <= 0 { return acc }\n  rec(n - 1, push(acc, n))\n}\nrec(50, [])", nullptr, "12"},
      // An unmet contract fails the call, inside the callee's frame, and so does a refused
      // argument list.
      {"@requires(n > 0)\nfn positive(n) = n\nfn caller(x) {\n  let checked = positive(x)\n  checked\n}\ncaller(0)"},
      {"@ensures(result > 0)\nfn down(n) = n - 1\nprint(down(1))"},
      {"fn f(a) = a\nfn g() {\n  f(1, 2)\n}\ng()"},
      {"fn f(a) = a\nprint(f(zz: 2))"},
      {"let h = fn(a, b) a\nprint(h(1))"},
      // A failed task is placed at what was awaited.
      {"@requires(n > 0)\nasync fn f(n) = n\nlet v = (await f(0))"},
      // A call of a name not bound yet fails at its callee: a global, a function's slot.
      {"fn g() {\n  print(  f(1))\n}\ng()\nlet f = fn(x) x"},
      {"fn early() =   later(1)\nprint(early())\nfn later(x) = x"},
      // Frames are named after the callee as written, whatever function it holds.
      {"fn f(x) = error(\"no {x}\")\nlet h = f\nh(3)"},
      {"fn f(x) = error(\"no {x}\")\nlet m = {g: f}\nfn run() = m.g(1)\nrun()"},
      {"fn f(x) = error(\"no {x}\")\nlet h = f\n2 |> h\n"},
      {"fn f(x) = error(\"no {x}\")\n2 |> fn(v) f(v)\n"},
      {"import \"./lib\"\nfn local(x) = lib.f(x)\nlib.each([1, 2], local)", failing_lib},
      {"import \"./lib\" { each }\nfn show(n) {\n  if n > 1 { error(\"big {n}\") }\n}\neach([1, 2], show)", failing_lib},
      // A module that fails in its own code is placed there, not again at the import.
      {"print(1)\nimport \"./lib\"", "let a = 1\nerror(\"module fails\")\n"},
      {"import \"./lib\"", "mut n = 9223372036854775807\nfor i in 0..2 {\n  n = n + 1\n}\n"},
      // An import of the main file that fails itself is placed at the import; one inside a
      // module is shown as that module's failure.
      {"print(1)\nimport \"./lib\" { missing }", "export fn f() = 1\n"},
      {"print(1)\n\nimport \"./lib\"", "let x = \n"},
      {"import \"./nowhere\"\nprint(1)", "export fn f() = 1\n"},
      {"import \"./lib\" { f }\nprint(f())", "import \"./nowhere\"\nexport fn f() = 1\n"},
  };
  for (const Row& row : rows) {
    test::TempDir dir;
    std::optional<std::string> path;
    if (row.lib) {
      dir.write("lib.vemo", row.lib);
      path = dir.path("main.vemo");
    }
    if (row.max_depth) ASSERT_TRUE(env_set("VEMO_MAX_DEPTH", row.max_depth).ok());
    const std::optional<std::string> tree = run_tree_source(row.source, path);
    auto vm = run_source(row.source, path);
    if (row.max_depth) ASSERT_TRUE(env_unset("VEMO_MAX_DEPTH").ok());
    ASSERT_TRUE(tree.has_value()) << row.source;
    ASSERT_FALSE(vm.ok()) << row.source;
    EXPECT_EQ(vm.error(), *tree) << row.source;
  }
}

TEST(Runner, RuntimeErrorsOfFilesShowEachCallWithItsLine) {
  const char* source =
      "fn g(x) {\n"
      "  let y = x\n"
      "  y + missing\n"
      "}\n"
      "fn f(x) {\n"
      "    g(x)\n"
      "}\n"
      "f(1)\n";
  auto r = run_file(source, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "error: Undefined variable 'missing' - is it defined, in scope, and spelled right?\n"
            "--> 3:7\n"
            "  |\n"
            "3 |   y + missing\n"
            "  |       ^\n"
            "\n"
            "  call stack (most recent first):\n"
            "    1. g at line 6:5\n"
            "       g(x)\n"
            "    2. f at line 8:1\n"
            "       f(1)\n");
  // Raised by the main program itself: no call stack.
  auto top = run_file("let xs = [1]\nxs[4]", std::nullopt);
  ASSERT_FALSE(top.ok());
  EXPECT_THAT(top.error(), StartsWith("error: index 4 is out of bounds (len 1)\n"));
  EXPECT_THAT(top.error(), Not(HasSubstr("call stack")));
}

TEST(Runner, CallsWithoutAPositionAndLinesPastTheEnd) {
  VmError e;
  e.message = "boom";
  e.position = Position{1, 3};
  e.frames = {StackFrame{"outer", 0, 0}, StackFrame{"inner", 9, 2}, StackFrame{"<fn>", 2, 1}};
  EXPECT_EQ(render_runtime_error_for_file(e, "a = 1\r\n\t b()  \n"),
            "error: boom\n"
            "--> 1:3\n"
            "  |\n"
            "1 | a = 1\r\n"
            "  |   ^\n"
            "\n"
            "  call stack (most recent first):\n"
            "    1. <fn> at line 2:1\n"
            "       b()\n"
            "    2. inner at line 9:2\n"
            "    3. outer (?)\n");
  // Without a position the interpreter core's rendering stands, even for a file.
  VmError unplaced;
  unplaced.message = "lost";
  unplaced.frames = {StackFrame{"f", 1, 1}};
  EXPECT_EQ(render_runtime_error_for_file(unplaced, "f()"),
            "Runtime error: lost\n  Call stack (most recent first):\n    1. f (line 1, col 1)");
  unplaced.position = Position{0, 0};
  EXPECT_THAT(render_runtime_error_for_file(unplaced, "f()"), StartsWith("Runtime error: lost\n"));
}

// A module's positions are shown in the module's own text, named on the arrow line and
// in its calls; the main file's stay as they are.
TEST(Runner, AnErrorInAModuleShowsTheModulesLines) {
  const std::string main_source = "import \"./fixtures/lib\"\nfn go() = lib.parse(\"x\")\ngo()\n";
  auto lib = std::make_shared<const SourceFile>(
      SourceFile{"fixtures/lib.vemo", "export fn parse(text) = check(text)\nfn check(text) {\n  error(\"bad input\")\n}\n"});
  VmError e;
  e.message = "bad input";
  e.position = Position{3, 3};
  e.file = lib;
  e.frames = {StackFrame{"go", 3, 1}, StackFrame{"<expr>", 2, 11}, StackFrame{"check", 1, 25, lib},
              StackFrame{"<builtin>", 0, 0, lib}, StackFrame{"far", 40, 1, lib}};
  EXPECT_EQ(render_runtime_error_for_file(e, main_source),
            "error: bad input\n"
            "--> fixtures/lib.vemo:3:3\n"
            "  |\n"
            "3 |   error(\"bad input\")\n"
            "  |   ^\n"
            "\n"
            "  call stack (most recent first):\n"
            "    1. far at fixtures/lib.vemo:40:1\n"
            "    2. <builtin> (?)\n"
            "    3. check at fixtures/lib.vemo:1:25\n"
            "       export fn parse(text) = check(text)\n"
            "    4. <expr> at line 2:11\n"
            "       fn go() = lib.parse(\"x\")\n"
            "    5. go at line 3:1\n"
            "       go()\n");

  // A failed import: the module's own error, after an entry for the import.
  VmError load;
  load.message = "In module '/somewhere/fixtures/lib.vemo': Runtime error: bad input (line 3, col 3)";
  load.position = Position{1, 1};
  load.cause = std::make_shared<const EvalError>(
      EvalError{"bad input", {StackFrame{"<import>", 1, 1}}, std::nullopt, Position{3, 3}, lib});
  EXPECT_EQ(render_runtime_error_for_file(load, main_source),
            "error: bad input\n"
            "--> fixtures/lib.vemo:3:3\n"
            "  |\n"
            "3 |   error(\"bad input\")\n"
            "  |   ^\n"
            "\n"
            "  call stack (most recent first):\n"
            "    1. <import> at line 1:1\n"
            "       import \"./fixtures/lib\"\n");
  // The standard rendering keeps the load's own text, which `catch` sees too.
  EXPECT_EQ(render_vm_error(load), "Runtime error: " + load.message + " (line 1, col 1)");
}

std::string run_on(VmState& state, std::string_view source, bool whole_program = true) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  auto stmts = parse_program(tokens.value());
  auto program = compile_program(stmts.value(), {}, {}, whole_program);
  VmResult r = run_compiled_program(state, program->main, program->functions);
  return r.ok() ? debug_value(r.value()) : "error: " + r.error().message;
}

TEST(Runner, InstallingAProgramReplacesTheTableAndTheFlags) {
  VmState state = new_interpreter_with_builtins();
  EXPECT_EQ(run_on(state, "fn a() = 1\nfn b() = 2\na() + b()"), "Int(3)");
  EXPECT_EQ(state.program->size(), 2u);
  EXPECT_EQ(run_on(state, "fn c() = 30\nc()"), "Int(30)");
  EXPECT_EQ(state.program->size(), 1u);
  ASSERT_EQ(state.filled_flags->size(), 1u);
  EXPECT_EQ((*state.filled_flags)[0].load(), 1);
  // The globals stay: the first program's functions are still bound.
  EXPECT_EQ(run_on(state, "a() + c()"), "Int(31)");
  std::unique_lock lock(state.globals->lock);
  state.globals->vars.clear();
}

// A program's cached builtin call sites live on in the functions it bound; code run
// later on the same globals may rebind the builtin, and the old sites must follow.
TEST(Runner, BuiltinCallSitesNeverOutliveARebinding) {
  struct Row {
    const char* rebinding;
    bool whole_program;
  };
  const Row rows[] = {
      {"len = fn(x) { 99 }", false},
      {"fn len(x) { 99 }", false},
      // A whole program binds a global that a function of it names.
      {"let len = fn(x) { 99 }\nfn uses() = len", true},
  };
  for (const Row& row : rows) {
    VmState state = new_interpreter_with_builtins();
    EXPECT_EQ(run_on(state, "fn size_of(x) = len(x)\nsize_of([1, 2]) + size_of(\"abc\")"), "Int(5)");
    EXPECT_EQ(run_on(state, row.rebinding, row.whole_program), "Null") << row.rebinding;
    EXPECT_EQ(run_on(state, "size_of([1, 2])"), "Int(99)") << row.rebinding;
    std::unique_lock lock(state.globals->lock);
    state.globals->vars.clear();
  }
}

// A site filled after a rebinding caches the new native; that binding may change too.
TEST(Runner, ANativeBoundInPlaceOfABuiltinIsCachedUntilItChanges) {
  VmState state = new_interpreter_with_builtins();
  EXPECT_EQ(run_on(state, "fn size_of(x) = len(x)\nsize_of([1, 2])"), "Int(2)");
  EXPECT_EQ(run_on(state, "len = keys", false), "Null");
  EXPECT_EQ(run_on(state, "fn names_of(x) = len(x)\nnames_of({a: 1})"), "List([String(\"a\")])");
  EXPECT_EQ(run_on(state, "len = fn(x) { 99 }", false), "Null");
  EXPECT_EQ(run_on(state, "[size_of({a: 1}), names_of({a: 1})]"), "List([Int(99), Int(99)])");
  std::unique_lock lock(state.globals->lock);
  state.globals->vars.clear();
}

// A name a compiled function misspells is offered the top-level variable kept in a slot
// of the main frame, as a global would be offered.
TEST(Runner, AMisspeltNameIsOfferedATopLevelVariableKeptInASlot) {
  auto result = run_source("mut total = 1\nfn f() = totl\ntotal = total + 1\nf()", std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), testing::HasSubstr("Undefined variable 'totl' - did you mean 'total'?"));
}

// Making a scope with the builtins replaces none of them: the cached sites of programs
// already running stay valid.
TEST(Runner, RegisteringBuiltinsRebindsNone) {
  const uint64_t before = builtin_rebinds();
  { VmState state = new_interpreter_with_builtins(); }
  EXPECT_EQ(value_of(run_source("len([1])", std::nullopt)), "Int(1)");
  EXPECT_EQ(builtin_rebinds(), before);
  EXPECT_EQ(value_of(run_source("len = fn(x) { 0 }\nfn one() = len([1])\none()", std::nullopt)), "Int(0)");
  EXPECT_GT(builtin_rebinds(), before);
}

}  // namespace
}  // namespace vemo
