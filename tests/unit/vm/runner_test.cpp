// The program runner: what each driver returns for values and for every kind of error.
#include "vm/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compiler/compiler.h"
#include "interpreter/value_text.h"
#include "lexer/lexer.h"
#include "parser/parser.h"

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
            "Runtime error: index 3 is out of bounds (len 1) (line 1, col 14)\n"
            "  Call stack (most recent first):\n"
            "    1. f (line 3, col 2)");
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
            "    1. g at line 6:7\n"
            "       g(x)\n"
            "    2. f at line 8:3\n"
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

std::string run_on(VmState& state, std::string_view source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  auto stmts = parse_program(tokens.value());
  auto program = compile_program(stmts.value(), {}, {}, true);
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

}  // namespace
}  // namespace vemo
