/*
 * Checks which pattern forms a match arm accepts, the tree each one yields, and the messages for
 * malformed ones. Each row's pattern is wrapped in a one-arm match and parsed as a whole program,
 * and the arm's pattern is then compared as debug text. Failures come back through the same string
 * with an "error: " prefix, so both tables share one row type and one comparison.
 */
#include <gtest/gtest.h>

#include "parse_text.h"

namespace vemo {
namespace {

struct Case {
  const char* pattern;
  const char* text;
};

// The pattern of the single arm of `match v { <pattern> => 0 }`.
std::string pattern_text(const std::string& pattern) {
  // The wrapper puts ten characters before the pattern, so its first character is at column 11 in
  // expected spans and errors.
  auto program = test::parse_source("match v { " + pattern + " => 0 }");
  if (!program) return "error: " + program.error();
  // A program of another shape makes at() or std::get throw, which fails the test instead of
  // reading a wrong node.
  const auto& stmt = std::get<StmtKind::Expr>(program.value().at(0).kind);
  const auto& match = std::get<ExprKind::Match>(stmt.expr->kind);
  // Text that closes its arm early and starts another would otherwise be judged by its first arm
  // alone.
  if (match.arms.size() != 1) return "arms: " + std::to_string(match.arms.size());
  return debug_text(match.arms[0].pattern);
}

TEST(ParsePatterns, Forms) {
  // Rows with `Pair(a b)`, `[1 2 3]` and newline-separated fields show that commas are optional. A
  // minus sign is folded into the literal, and 2.50m keeps its trailing zero. Braces in a string
  // pattern stay plain text. The guard wraps the pattern it follows, and its comparison takes the
  // operator's position: in `n when n > 1` the `>` is at 10 + 10 = 20.
  const Case cases[] = {
      {"_", "Wildcard"},
      {"_x", R"(Identifier("_x"))"},
      {"x", R"(Identifier("x"))"},
      {"5", "Literal(Integer(5))"},
      {"-5", "Literal(Integer(-5))"},
      {"- 5", "Literal(Integer(-5))"},
      {"-2.5", "Literal(Float(-2.5))"},
      {"-0.0", "Literal(Float(-0.0))"},
      {"-1.5m", "Literal(Decimal(-1.5))"},
      {"2.50m", "Literal(Decimal(2.50))"},
      {R"("a{b}")", R"(Literal(String("a{b}")))"},
      {R"(r"q")", R"(Literal(String("q")))"},
      {R"(b"x")", "Literal(Bytes([120]))"},
      {"true", "Literal(Bool(true))"},
      {"false", "Literal(Bool(false))"},
      {"null", "Literal(Null)"},
      {"Point { x, y: 0, .. }",
       R"(Struct { name: Some("Point"), fields: [("x", Identifier("x")), ("y", Literal(Integer(0)))], rest: true })"},
      {"Point { .., x }", R"(Struct { name: Some("Point"), fields: [("x", Identifier("x"))], rest: true })"},
      {"Point {\n  x\n  y\n}",
       R"(Struct { name: Some("Point"), fields: [("x", Identifier("x")), ("y", Identifier("y"))], rest: false })"},
      {"{ type: t }", R"(Struct { name: None, fields: [("type", Identifier("t"))], rest: false })"},
      {R"({ "k" })", R"(Struct { name: None, fields: [("k", Identifier("k"))], rest: false })"},
      {"Some(x)", R"(Enum { type_name: None, variant: "Some", args: [Identifier("x")] })"},
      {"Shape::Circle(r)",
       R"(Enum { type_name: Some("Shape"), variant: "Circle", args: [Identifier("r")] })"},
      {"Color::Red", R"(Enum { type_name: Some("Color"), variant: "Red", args: [] })"},
      {"Pair(a b)", R"(Enum { type_name: None, variant: "Pair", args: [Identifier("a"), Identifier("b")] })"},
      {"[a, [b, c]]", R"(List([Identifier("a"), List([Identifier("b"), Identifier("c")])]))"},
      {"[]", "List([])"},
      {"[1 2 3]", "List([Literal(Integer(1)), Literal(Integer(2)), Literal(Integer(3))])"},
      {"n when n > 1",
       R"(Guard { pattern: Identifier("n"), condition: Expr { span: Span { line: 1, col: 20 }, kind: Binary { left: Expr { span: Span { line: 1, col: 18 }, kind: Identifier("n") }, op: Gt, right: Expr { span: Span { line: 1, col: 22 }, kind: Literal(Integer(1)) } } } })"},
  };
  for (const auto& c : cases) EXPECT_EQ(pattern_text(c.pattern), c.text) << c.pattern;
}

TEST(ParsePatterns, Errors) {
  // A minus may be followed by a space but not by a newline. A keyword can name a field only when
  // it is bound explicitly, as `type: t` is above. In `a | b` the pattern ends after `a`, so the
  // parser wants the arrow at column 13.
  const Case cases[] = {
      {"-x", "error: Parse error: Expected a number after '-' in this pattern, but found 'x' (line 1, col 14)"},
      {"-\n5",
       "error: Parse error: Expected a number after '-' in this pattern, but found '\\n' (line 2, col 1)"},
      {"{ type }",
       "error: Parse error: 'type' is a keyword - bind it explicitly, e.g. 'type: name' (line 1, col 18)"},
      {"{ .. }", "error: Parse error: Expected a name here, but found '..' (line 1, col 13)"},
      {"(1, 2)", "error: Parse error: Unexpected token in pattern: '(' (line 1, col 11)"},
      {"a | b", "error: Parse error: Expected '=>' here, but found '|' (line 1, col 13)"},
      {"if", "error: Parse error: Unexpected token in pattern: 'if' (line 1, col 11)"},
      {"A::", "error: Parse error: Expected a name here, but found '=>' (line 1, col 15)"},
      {"{ 1: x }", "error: Parse error: Expected a name here, but found '1' (line 1, col 13)"},
      {"[a", "error: Parse error: Unexpected token in pattern: '=>' (line 1, col 14)"},
  };
  for (const auto& c : cases) EXPECT_EQ(pattern_text(c.pattern), c.text) << c.pattern;
}

}  // namespace
}  // namespace vemo
