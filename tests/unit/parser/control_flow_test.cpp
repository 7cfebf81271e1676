/*
 * Pins the trees and error messages the parser gives for control-flow source. The tests hand small
 * programs to helpers from parse_text.h and compare the returned debug text or error message as a
 * whole string, so spans are part of what is checked: a node that moves by one column fails its
 * row. One table covers accepted forms, a second covers rejected ones, and a last test checks
 * where an `if` without `else` stops. The tests share no state and can run in any order, and a new
 * form is usually just a new row.
 */
#include <gtest/gtest.h>

#include "parse_text.h"

namespace vemo {
namespace {

// One table row, used for trees and for error messages alike. The unnamed namespace gives the type
// internal linkage, so a test source that declares its own `Case` does not clash with it when both
// are linked into one program.
struct Case {
  const char* source;
  const char* text;
};

// Spans follow the token that makes the node, not always its leftmost character. A control-flow
// node takes its keyword, a binary node its operator and a call its opening parenthesis, so in
// "unless done { work() }" the call is at col 19 although `work` starts at col 15. An expression
// statement copies the span of its expression: "if a { 1 } + 2" is a statement at col 12, the `+`,
// while the `if` on its left is at col 1.
TEST(ParseControlFlow, Forms) {
  // `else if` makes no node of its own: the else branch simply holds another If. `unless` is an If
  // with negated set, and the flag stays on the outer one. What follows `else` is read as a full
  // expression, so in the row ending in `{ 3 } + 1` the Add at col 43 lies inside the else branch,
  // with the inner If as its left side. Without an `else`, `+ 2` takes the whole `if` as its
  // operand. In "if ok { x: 1 } { 2 }" the first braces form a struct literal that is the
  // condition, and the second are the branch.
  const Case cases[] = {
      {"let x = if a { 1 } else if b { 2 } else { 3 }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Let { name: "x", mutable: false, type_ann: None, value: Expr { span: Span { line: 1, col: 9 }, kind: If { condition: Expr { span: Span { line: 1, col: 12 }, kind: Identifier("a") }, then_branch: Expr { span: Span { line: 1, col: 14 }, kind: Block([Stmt { span: Span { line: 1, col: 16 }, kind: Expr(Expr { span: Span { line: 1, col: 16 }, kind: Literal(Integer(1)) }), exported: false }]) }, else_branch: Some(Expr { span: Span { line: 1, col: 25 }, kind: If { condition: Expr { span: Span { line: 1, col: 28 }, kind: Identifier("b") }, then_branch: Expr { span: Span { line: 1, col: 30 }, kind: Block([Stmt { span: Span { line: 1, col: 32 }, kind: Expr(Expr { span: Span { line: 1, col: 32 }, kind: Literal(Integer(2)) }), exported: false }]) }, else_branch: Some(Expr { span: Span { line: 1, col: 41 }, kind: Block([Stmt { span: Span { line: 1, col: 43 }, kind: Expr(Expr { span: Span { line: 1, col: 43 }, kind: Literal(Integer(3)) }), exported: false }]) }), negated: false } }), negated: false } }, untrusted: false }, exported: false }])"},
      {"if a { 1 }\nelse { 2 }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: If { condition: Expr { span: Span { line: 1, col: 4 }, kind: Identifier("a") }, then_branch: Expr { span: Span { line: 1, col: 6 }, kind: Block([Stmt { span: Span { line: 1, col: 8 }, kind: Expr(Expr { span: Span { line: 1, col: 8 }, kind: Literal(Integer(1)) }), exported: false }]) }, else_branch: Some(Expr { span: Span { line: 2, col: 6 }, kind: Block([Stmt { span: Span { line: 2, col: 8 }, kind: Expr(Expr { span: Span { line: 2, col: 8 }, kind: Literal(Integer(2)) }), exported: false }]) }), negated: false } }), exported: false }])"},
      {"if c => a else => b",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: If { condition: Expr { span: Span { line: 1, col: 4 }, kind: Identifier("c") }, then_branch: Expr { span: Span { line: 1, col: 9 }, kind: Identifier("a") }, else_branch: Some(Expr { span: Span { line: 1, col: 19 }, kind: Identifier("b") }), negated: false } }), exported: false }])"},
      {"if c a else b",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: If { condition: Expr { span: Span { line: 1, col: 4 }, kind: Identifier("c") }, then_branch: Expr { span: Span { line: 1, col: 6 }, kind: Identifier("a") }, else_branch: Some(Expr { span: Span { line: 1, col: 13 }, kind: Identifier("b") }), negated: false } }), exported: false }])"},
      {"if\n  c\n{ 1 }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: If { condition: Expr { span: Span { line: 2, col: 3 }, kind: Identifier("c") }, then_branch: Expr { span: Span { line: 3, col: 1 }, kind: Block([Stmt { span: Span { line: 3, col: 3 }, kind: Expr(Expr { span: Span { line: 3, col: 3 }, kind: Literal(Integer(1)) }), exported: false }]) }, else_branch: None, negated: false } }), exported: false }])"},
      {"unless done { work() }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: If { condition: Expr { span: Span { line: 1, col: 8 }, kind: Identifier("done") }, then_branch: Expr { span: Span { line: 1, col: 13 }, kind: Block([Stmt { span: Span { line: 1, col: 19 }, kind: Expr(Expr { span: Span { line: 1, col: 19 }, kind: Call { callee: Expr { span: Span { line: 1, col: 15 }, kind: Identifier("work") }, args: [], named: [] } }), exported: false }]) }, else_branch: None, negated: true } }), exported: false }])"},
      {"unless a { 1 } else if b { 2 } else { 3 } + 1",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: If { condition: Expr { span: Span { line: 1, col: 8 }, kind: Identifier("a") }, then_branch: Expr { span: Span { line: 1, col: 10 }, kind: Block([Stmt { span: Span { line: 1, col: 12 }, kind: Expr(Expr { span: Span { line: 1, col: 12 }, kind: Literal(Integer(1)) }), exported: false }]) }, else_branch: Some(Expr { span: Span { line: 1, col: 43 }, kind: Binary { left: Expr { span: Span { line: 1, col: 21 }, kind: If { condition: Expr { span: Span { line: 1, col: 24 }, kind: Identifier("b") }, then_branch: Expr { span: Span { line: 1, col: 26 }, kind: Block([Stmt { span: Span { line: 1, col: 28 }, kind: Expr(Expr { span: Span { line: 1, col: 28 }, kind: Literal(Integer(2)) }), exported: false }]) }, else_branch: Some(Expr { span: Span { line: 1, col: 37 }, kind: Block([Stmt { span: Span { line: 1, col: 39 }, kind: Expr(Expr { span: Span { line: 1, col: 39 }, kind: Literal(Integer(3)) }), exported: false }]) }), negated: false } }, op: Add, right: Expr { span: Span { line: 1, col: 45 }, kind: Literal(Integer(1)) } } }), negated: true } }), exported: false }])"},
      {"match v { 1 => \"one\", n when n > 1 => \"many\" _ => \"none\" }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: Match { expr: Expr { span: Span { line: 1, col: 7 }, kind: Identifier("v") }, arms: [MatchArm { pattern: Literal(Integer(1)), body: Expr { span: Span { line: 1, col: 16 }, kind: Literal(String("one")) } }, MatchArm { pattern: Guard { pattern: Identifier("n"), condition: Expr { span: Span { line: 1, col: 32 }, kind: Binary { left: Expr { span: Span { line: 1, col: 30 }, kind: Identifier("n") }, op: Gt, right: Expr { span: Span { line: 1, col: 34 }, kind: Literal(Integer(1)) } } } }, body: Expr { span: Span { line: 1, col: 39 }, kind: Literal(String("many")) } }, MatchArm { pattern: Wildcard, body: Expr { span: Span { line: 1, col: 51 }, kind: Literal(String("none")) } }] } }), exported: false }])"},
      {"match v {}",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: Match { expr: Expr { span: Span { line: 1, col: 7 }, kind: Identifier("v") }, arms: [] } }), exported: false }])"},
      {"match v {\n  x => {\n    x\n  }\n  _ => 0\n}",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: Match { expr: Expr { span: Span { line: 1, col: 7 }, kind: Identifier("v") }, arms: [MatchArm { pattern: Identifier("x"), body: Expr { span: Span { line: 2, col: 8 }, kind: Block([Stmt { span: Span { line: 3, col: 5 }, kind: Expr(Expr { span: Span { line: 3, col: 5 }, kind: Identifier("x") }), exported: false }]) } }, MatchArm { pattern: Wildcard, body: Expr { span: Span { line: 5, col: 8 }, kind: Literal(Integer(0)) } }] } }), exported: false }])"},
      {"for (k, v) in m { }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: For { vars: ["k", "v"], iter: Expr { span: Span { line: 1, col: 15 }, kind: Identifier("m") }, body: Expr { span: Span { line: 1, col: 17 }, kind: Block([]) } } }), exported: false }])"},
      {"for x in xs { x }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: For { vars: ["x"], iter: Expr { span: Span { line: 1, col: 10 }, kind: Identifier("xs") }, body: Expr { span: Span { line: 1, col: 13 }, kind: Block([Stmt { span: Span { line: 1, col: 15 }, kind: Expr(Expr { span: Span { line: 1, col: 15 }, kind: Identifier("x") }), exported: false }]) } } }), exported: false }])"},
      {"while x { }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: While { condition: Expr { span: Span { line: 1, col: 7 }, kind: Identifier("x") }, body: Expr { span: Span { line: 1, col: 9 }, kind: Block([]) } } }), exported: false }])"},
      {"loop { break }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: Loop { body: Expr { span: Span { line: 1, col: 6 }, kind: Block([Stmt { span: Span { line: 1, col: 8 }, kind: Break(None), exported: false }]) } } }), exported: false }])"},
      {"try { risky() }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: TryCatch { try_block: Expr { span: Span { line: 1, col: 5 }, kind: Block([Stmt { span: Span { line: 1, col: 12 }, kind: Expr(Expr { span: Span { line: 1, col: 12 }, kind: Call { callee: Expr { span: Span { line: 1, col: 7 }, kind: Identifier("risky") }, args: [], named: [] } }), exported: false }]) }, catch_var: None, catch_block: Expr { span: Span { line: 0, col: 0 }, kind: Literal(Null) }, finally_block: None } }), exported: false }])"},
      {"try { a } finally { b }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: TryCatch { try_block: Expr { span: Span { line: 1, col: 5 }, kind: Block([Stmt { span: Span { line: 1, col: 7 }, kind: Expr(Expr { span: Span { line: 1, col: 7 }, kind: Identifier("a") }), exported: false }]) }, catch_var: None, catch_block: Expr { span: Span { line: 0, col: 0 }, kind: Literal(Null) }, finally_block: Some(Expr { span: Span { line: 1, col: 19 }, kind: Block([Stmt { span: Span { line: 1, col: 21 }, kind: Expr(Expr { span: Span { line: 1, col: 21 }, kind: Identifier("b") }), exported: false }]) }) } }), exported: false }])"},
      {"try { a }\ncatch (e) { b }\nfinally { c }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: TryCatch { try_block: Expr { span: Span { line: 1, col: 5 }, kind: Block([Stmt { span: Span { line: 1, col: 7 }, kind: Expr(Expr { span: Span { line: 1, col: 7 }, kind: Identifier("a") }), exported: false }]) }, catch_var: Some("e"), catch_block: Expr { span: Span { line: 2, col: 11 }, kind: Block([Stmt { span: Span { line: 2, col: 13 }, kind: Expr(Expr { span: Span { line: 2, col: 13 }, kind: Identifier("b") }), exported: false }]) }, finally_block: Some(Expr { span: Span { line: 3, col: 9 }, kind: Block([Stmt { span: Span { line: 3, col: 11 }, kind: Expr(Expr { span: Span { line: 3, col: 11 }, kind: Identifier("c") }), exported: false }]) }) } }), exported: false }])"},
      {"try { a } catch { b }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: TryCatch { try_block: Expr { span: Span { line: 1, col: 5 }, kind: Block([Stmt { span: Span { line: 1, col: 7 }, kind: Expr(Expr { span: Span { line: 1, col: 7 }, kind: Identifier("a") }), exported: false }]) }, catch_var: None, catch_block: Expr { span: Span { line: 1, col: 17 }, kind: Block([Stmt { span: Span { line: 1, col: 19 }, kind: Expr(Expr { span: Span { line: 1, col: 19 }, kind: Identifier("b") }), exported: false }]) }, finally_block: None } }), exported: false }])"},
      {"if ok { x: 1 } { 2 }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: If { condition: Expr { span: Span { line: 1, col: 4 }, kind: Struct("ok", [("x", Expr { span: Span { line: 1, col: 12 }, kind: Literal(Integer(1)) })]) }, then_branch: Expr { span: Span { line: 1, col: 16 }, kind: Block([Stmt { span: Span { line: 1, col: 18 }, kind: Expr(Expr { span: Span { line: 1, col: 18 }, kind: Literal(Integer(2)) }), exported: false }]) }, else_branch: None, negated: false } }), exported: false }])"},
      {"if a { 1 } + 2",
       R"([Stmt { span: Span { line: 1, col: 12 }, kind: Expr(Expr { span: Span { line: 1, col: 12 }, kind: Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: If { condition: Expr { span: Span { line: 1, col: 4 }, kind: Identifier("a") }, then_branch: Expr { span: Span { line: 1, col: 6 }, kind: Block([Stmt { span: Span { line: 1, col: 8 }, kind: Expr(Expr { span: Span { line: 1, col: 8 }, kind: Literal(Integer(1)) }), exported: false }]) }, else_branch: None, negated: false } }, op: Add, right: Expr { span: Span { line: 1, col: 14 }, kind: Literal(Integer(2)) } } }), exported: false }])"},
  };
  // A failed EXPECT_EQ does not leave the loop, so one run reports every row that differs, and the
  // streamed source tells which row it was. The helper has to return a string object for this:
  // given two plain char pointers, EXPECT_EQ would compare addresses.
  for (const auto& c : cases) EXPECT_EQ(test::program_text(c.source), c.text) << c.source;
}

// The position in a message is that of the token where parsing gave up, which may lie past the
// mistake. "for (k) in m { }" reports col 9, the `in` after the closing parenthesis, because the
// names can be counted only once the list has ended. At the end of input it is the column after
// the last character: "if a { 1 } else" has 15 characters and fails at col 16.
TEST(ParseControlFlow, Errors) {
  const Case cases[] = {
      {"for (k) in m { }",
       "Parse error: for-loop destructuring needs at least two names, e.g. for (k, v) in map "
       "(line 1, col 9)"},
      {"for k, v in m { }", "Parse error: Expected 'in' here, but found ',' (line 1, col 6)"},
      {"for (k,\n v) in m { }", "Parse error: Expected a name here, but found '\\n' (line 1, col 8)"},
      {"try { a } catch e { b }", "Parse error: Expected '{' here, but found 'e' (line 1, col 17)"},
      {"try { a } finally { b } catch { c }", "Parse error: Unexpected token: 'catch' (line 1, col 25)"},
      {"while x\n  y", "Parse error: Expected '{' here, but found 'y' (line 2, col 3)"},
      {"loop 1", "Parse error: Expected '{' here, but found '1' (line 1, col 6)"},
      {"match v { 1 2 }", "Parse error: Expected '=>' here, but found '2' (line 1, col 13)"},
      {"match v { 1 => 2", "Parse error: Unexpected token in pattern: 'EOF' (line 1, col 17)"},
      {"if a { 1 } else", "Parse error: Unexpected token: 'EOF' (line 1, col 16)"},
  };
  // Messages are compared in full, position included, so rewording one means updating its row.
  // Where a message is split into adjacent literals they are joined with nothing between them,
  // which is why the first piece ends in a space.
  for (const auto& c : cases) EXPECT_EQ(test::error_text(c.source), c.text) << c.source;
}

// An `if` that finds no `else` after blank lines leaves the cursor on the first newline,
// so the next statement starts on its own line.
TEST(ParseControlFlow, IfWithoutElseStopsBeforeTheNewlines) {
  EXPECT_EQ(test::program_text("if a { 1 }\n\nx"),
            R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: If { condition: Expr { span: Span { line: 1, col: 4 }, kind: Identifier("a") }, then_branch: Expr { span: Span { line: 1, col: 6 }, kind: Block([Stmt { span: Span { line: 1, col: 8 }, kind: Expr(Expr { span: Span { line: 1, col: 8 }, kind: Literal(Integer(1)) }), exported: false }]) }, else_branch: None, negated: false } }), exported: false }, Stmt { span: Span { line: 3, col: 1 }, kind: Expr(Expr { span: Span { line: 3, col: 1 }, kind: Identifier("x") }), exported: false }])");
}

}  // namespace
}  // namespace vemo
