/*
 * Pins how the parser groups operators, what it builds from primary and postfix forms, where a
 * newline ends an expression, and how the holes in strings, sql blocks and templates report their
 * errors and comments. Tables of source and expected text go through the helpers of parse_text.h,
 * which return an expression, a whole program or an error as a string. Where a string is not
 * enough, a test calls the lexer and parser itself: to read the comments collected from holes, to
 * walk a large tree, or to feed in tokens built by hand. The tests share no state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "parse_text.h"

namespace vemo {
namespace {

// One row of the tree and error tables. In tree rows the text begins with the kind of the
// expression, without the statement around it and without the outermost node's own span, so
// "(((x)))" expects just Identifier("x"). Spans are checked from the first nested expression
// inward.
struct Case {
  // C++ escapes are resolved before the parser sees the text, so count columns in the resolved
  // form: the literal for `"a\{b"` holds six characters, quotes included. Take care with `\x`
  // escapes, which swallow all hex digits that follow; a letter from a to f right after one would
  // become part of it.
  const char* source;
  // Tree texts are raw strings, so a backslash in them is one the debug text really prints. A
  // single backslash in a string value is printed doubled, as in the row that expects `a\\}b`.
  const char* text;
};

// Binary operators by precedence climbing: the debug text of the statement's expression.
TEST(ParseExpressions, Precedence) {
  // The rows fix these relations: `|>` binds looser than `or`, `not` sits between `and` and `==`,
  // and `..` between `==` and `+`. Unlike in C, `band` binds tighter than `==`, so "a band b == 0"
  // compares the masked value. `await` reaches over `or` but stops at `|>`. Repeated `-`, `<`,
  // `..` and `|>` group to the left: in "a - b - c" the node at col 3 is the left operand of the
  // other. Parentheses leave no node behind and show only in the grouping.
  const Case cases[] = {
      {"1 + 2 * 3",
       R"(Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Literal(Integer(1)) }, op: Add, right: Expr { span: Span { line: 1, col: 7 }, kind: Binary { left: Expr { span: Span { line: 1, col: 5 }, kind: Literal(Integer(2)) }, op: Mul, right: Expr { span: Span { line: 1, col: 9 }, kind: Literal(Integer(3)) } } } })"},
      {"(1 + 2) * 3",
       R"(Binary { left: Expr { span: Span { line: 1, col: 4 }, kind: Binary { left: Expr { span: Span { line: 1, col: 2 }, kind: Literal(Integer(1)) }, op: Add, right: Expr { span: Span { line: 1, col: 6 }, kind: Literal(Integer(2)) } } }, op: Mul, right: Expr { span: Span { line: 1, col: 11 }, kind: Literal(Integer(3)) } })"},
      {"-a * b",
       R"(Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Unary { op: Neg, expr: Expr { span: Span { line: 1, col: 2 }, kind: Identifier("a") } } }, op: Mul, right: Expr { span: Span { line: 1, col: 6 }, kind: Identifier("b") } })"},
      {"-a.b",
       R"(Unary { op: Neg, expr: Expr { span: Span { line: 1, col: 3 }, kind: FieldAccess { object: Expr { span: Span { line: 1, col: 2 }, kind: Identifier("a") }, field: "b" } } })"},
      {"-2 * 3",
       R"(Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Unary { op: Neg, expr: Expr { span: Span { line: 1, col: 2 }, kind: Literal(Integer(2)) } } }, op: Mul, right: Expr { span: Span { line: 1, col: 6 }, kind: Literal(Integer(3)) } })"},
      {"a band b == 0",
       R"(Binary { left: Expr { span: Span { line: 1, col: 3 }, kind: Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("a") }, op: BAnd, right: Expr { span: Span { line: 1, col: 8 }, kind: Identifier("b") } } }, op: Eq, right: Expr { span: Span { line: 1, col: 13 }, kind: Literal(Integer(0)) } })"},
      {"a shl 1 + 1",
       R"(Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("a") }, op: Shl, right: Expr { span: Span { line: 1, col: 9 }, kind: Binary { left: Expr { span: Span { line: 1, col: 7 }, kind: Literal(Integer(1)) }, op: Add, right: Expr { span: Span { line: 1, col: 11 }, kind: Literal(Integer(1)) } } } })"},
      {"a - b - c",
       R"(Binary { left: Expr { span: Span { line: 1, col: 3 }, kind: Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("a") }, op: Sub, right: Expr { span: Span { line: 1, col: 5 }, kind: Identifier("b") } } }, op: Sub, right: Expr { span: Span { line: 1, col: 9 }, kind: Identifier("c") } })"},
      {"a < b < c",
       R"(Binary { left: Expr { span: Span { line: 1, col: 3 }, kind: Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("a") }, op: Lt, right: Expr { span: Span { line: 1, col: 5 }, kind: Identifier("b") } } }, op: Lt, right: Expr { span: Span { line: 1, col: 9 }, kind: Identifier("c") } })"},
      {"a + 1..b * 2",
       R"(Range { start: Expr { span: Span { line: 1, col: 3 }, kind: Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("a") }, op: Add, right: Expr { span: Span { line: 1, col: 5 }, kind: Literal(Integer(1)) } } }, end: Expr { span: Span { line: 1, col: 10 }, kind: Binary { left: Expr { span: Span { line: 1, col: 8 }, kind: Identifier("b") }, op: Mul, right: Expr { span: Span { line: 1, col: 12 }, kind: Literal(Integer(2)) } } }, inclusive: false })"},
      {"x == 1..5",
       R"(Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("x") }, op: Eq, right: Expr { span: Span { line: 1, col: 7 }, kind: Range { start: Expr { span: Span { line: 1, col: 6 }, kind: Literal(Integer(1)) }, end: Expr { span: Span { line: 1, col: 9 }, kind: Literal(Integer(5)) }, inclusive: false } } })"},
      {"a..b..c",
       R"(Range { start: Expr { span: Span { line: 1, col: 2 }, kind: Range { start: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("a") }, end: Expr { span: Span { line: 1, col: 4 }, kind: Identifier("b") }, inclusive: false } }, end: Expr { span: Span { line: 1, col: 7 }, kind: Identifier("c") }, inclusive: false })"},
      {"1..=10",
       R"(Range { start: Expr { span: Span { line: 1, col: 1 }, kind: Literal(Integer(1)) }, end: Expr { span: Span { line: 1, col: 5 }, kind: Literal(Integer(10)) }, inclusive: true })"},
      {"a or b |> f",
       R"(Pipeline { left: Expr { span: Span { line: 1, col: 3 }, kind: Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("a") }, op: Or, right: Expr { span: Span { line: 1, col: 6 }, kind: Identifier("b") } } }, right: Expr { span: Span { line: 1, col: 11 }, kind: Identifier("f") } })"},
      {"x |> f |> g",
       R"(Pipeline { left: Expr { span: Span { line: 1, col: 3 }, kind: Pipeline { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("x") }, right: Expr { span: Span { line: 1, col: 6 }, kind: Identifier("f") } } }, right: Expr { span: Span { line: 1, col: 11 }, kind: Identifier("g") } })"},
      {"not a == b",
       R"(Unary { op: Not, expr: Expr { span: Span { line: 1, col: 7 }, kind: Binary { left: Expr { span: Span { line: 1, col: 5 }, kind: Identifier("a") }, op: Eq, right: Expr { span: Span { line: 1, col: 10 }, kind: Identifier("b") } } } })"},
      {"not a and b",
       R"(Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Unary { op: Not, expr: Expr { span: Span { line: 1, col: 5 }, kind: Identifier("a") } } }, op: And, right: Expr { span: Span { line: 1, col: 11 }, kind: Identifier("b") } })"},
      {"bnot a band b",
       R"(Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Unary { op: BNot, expr: Expr { span: Span { line: 1, col: 6 }, kind: Identifier("a") } } }, op: BAnd, right: Expr { span: Span { line: 1, col: 13 }, kind: Identifier("b") } })"},
      {"await t or d",
       R"(Await(Expr { span: Span { line: 1, col: 9 }, kind: Binary { left: Expr { span: Span { line: 1, col: 7 }, kind: Identifier("t") }, op: Or, right: Expr { span: Span { line: 1, col: 12 }, kind: Identifier("d") } } }))"},
      {"await a |> f",
       R"(Pipeline { left: Expr { span: Span { line: 1, col: 1 }, kind: Await(Expr { span: Span { line: 1, col: 7 }, kind: Identifier("a") }) }, right: Expr { span: Span { line: 1, col: 12 }, kind: Identifier("f") } })"},
      {"x\n|> f",
       R"(Pipeline { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("x") }, right: Expr { span: Span { line: 2, col: 4 }, kind: Identifier("f") } })"},
      {"(x\n+ 1)",
       R"(Binary { left: Expr { span: Span { line: 1, col: 2 }, kind: Identifier("x") }, op: Add, right: Expr { span: Span { line: 2, col: 3 }, kind: Literal(Integer(1)) } })"},
      {"x +\n1",
       R"(Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("x") }, op: Add, right: Expr { span: Span { line: 2, col: 1 }, kind: Literal(Integer(1)) } })"},
      {"a bor b bxor c",
       R"(Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("a") }, op: BOr, right: Expr { span: Span { line: 1, col: 9 }, kind: Binary { left: Expr { span: Span { line: 1, col: 7 }, kind: Identifier("b") }, op: BXor, right: Expr { span: Span { line: 1, col: 14 }, kind: Identifier("c") } } } })"},
      {"a % b / c",
       R"(Binary { left: Expr { span: Span { line: 1, col: 3 }, kind: Binary { left: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("a") }, op: Mod, right: Expr { span: Span { line: 1, col: 5 }, kind: Identifier("b") } } }, op: Div, right: Expr { span: Span { line: 1, col: 9 }, kind: Identifier("c") } })"},
  };
  // Three rows cross a newline, each for a different reason: the next line starts with `|>`, the
  // newline lies inside parentheses, or an operator before it still wants its right side. "x\n+ 1"
  // has none of these and is therefore a row in Errors.
  for (const auto& c : cases) EXPECT_EQ(test::expr_text(c.source), c.text) << c.source;
}

// Several rows settle what a brace opens. An empty pair is a struct without fields, even with a
// newline inside, and a key followed by a colon makes a struct too; anything else, as in "{ x }",
// is a block. As a lambda body the empty pair becomes an empty block instead, while `{ k: a }`
// after `=>` stays a struct. Keywords may serve as struct keys and as field names, as `type` and
// `match` do here.
TEST(ParseExpressions, PrimaryAndPostfix) {
  // A string with holes becomes a list of parts. Text parts all carry the start of the string,
  // while a hole keeps its own place: in "a{b}c", quotes counted, both texts are at col 1 and `b`
  // at col 4. A string that is nothing but one hole collapses to the expression in it, so no
  // InterpolatedString node appears. `\{` gives a plain brace; `\}` loses its backslash in the row
  // where a `\{` comes before it and keeps it in the row where none does.
  const Case cases[] = {
      {"{}",
       R"(Struct("", []))"},
      {"{\n}",
       R"(Struct("", []))"},
      {"{ x }",
       R"(Block([Stmt { span: Span { line: 1, col: 3 }, kind: Expr(Expr { span: Span { line: 1, col: 3 }, kind: Identifier("x") }), exported: false }]))"},
      {"{ \"a b\": 1, type: 2 }",
       R"(Struct("", [("a b", Expr { span: Span { line: 1, col: 10 }, kind: Literal(Integer(1)) }), ("type", Expr { span: Span { line: 1, col: 19 }, kind: Literal(Integer(2)) })]))"},
      {"Point { x: 1, y: 2 }",
       R"(Struct("Point", [("x", Expr { span: Span { line: 1, col: 12 }, kind: Literal(Integer(1)) }), ("y", Expr { span: Span { line: 1, col: 18 }, kind: Literal(Integer(2)) })]))"},
      {"f(a, b: 1, c: 2,)",
       R"(Call { callee: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("f") }, args: [Expr { span: Span { line: 1, col: 3 }, kind: Identifier("a") }], named: [("b", Expr { span: Span { line: 1, col: 9 }, kind: Literal(Integer(1)) }), ("c", Expr { span: Span { line: 1, col: 15 }, kind: Literal(Integer(2)) })] })"},
      {"f(\n  a,\n  b\n)",
       R"(Call { callee: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("f") }, args: [Expr { span: Span { line: 2, col: 3 }, kind: Identifier("a") }, Expr { span: Span { line: 3, col: 3 }, kind: Identifier("b") }], named: [] })"},
      {"xs[1..3]",
       R"(Slice { object: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("xs") }, start: Some(Expr { span: Span { line: 1, col: 4 }, kind: Literal(Integer(1)) }), end: Some(Expr { span: Span { line: 1, col: 7 }, kind: Literal(Integer(3)) }), inclusive: false })"},
      {"xs[..3]",
       R"(Slice { object: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("xs") }, start: None, end: Some(Expr { span: Span { line: 1, col: 6 }, kind: Literal(Integer(3)) }), inclusive: false })"},
      {"xs[:3]",
       R"(Slice { object: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("xs") }, start: None, end: Some(Expr { span: Span { line: 1, col: 5 }, kind: Literal(Integer(3)) }), inclusive: false })"},
      {"xs[2..]",
       R"(Slice { object: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("xs") }, start: Some(Expr { span: Span { line: 1, col: 4 }, kind: Literal(Integer(2)) }), end: None, inclusive: false })"},
      {"xs[1..=2]",
       R"(Slice { object: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("xs") }, start: Some(Expr { span: Span { line: 1, col: 4 }, kind: Literal(Integer(1)) }), end: Some(Expr { span: Span { line: 1, col: 8 }, kind: Literal(Integer(2)) }), inclusive: true })"},
      {"xs[:]",
       R"(Slice { object: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("xs") }, start: None, end: None, inclusive: false })"},
      {"xs[i + 1 ..= j]",
       R"(Slice { object: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("xs") }, start: Some(Expr { span: Span { line: 1, col: 6 }, kind: Binary { left: Expr { span: Span { line: 1, col: 4 }, kind: Identifier("i") }, op: Add, right: Expr { span: Span { line: 1, col: 8 }, kind: Literal(Integer(1)) } } }), end: Some(Expr { span: Span { line: 1, col: 14 }, kind: Identifier("j") }), inclusive: true })"},
      {"items\n  .map(f)\n  .len()",
       R"(Call { callee: Expr { span: Span { line: 3, col: 3 }, kind: FieldAccess { object: Expr { span: Span { line: 2, col: 7 }, kind: Call { callee: Expr { span: Span { line: 2, col: 3 }, kind: FieldAccess { object: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("items") }, field: "map" } }, args: [Expr { span: Span { line: 2, col: 8 }, kind: Identifier("f") }], named: [] } }, field: "len" } }, args: [], named: [] })"},
      {"(a\n(b))",
       R"(Call { callee: Expr { span: Span { line: 1, col: 2 }, kind: Identifier("a") }, args: [Expr { span: Span { line: 2, col: 2 }, kind: Identifier("b") }], named: [] })"},
      {"\"a\\{b\"",
       R"(Literal(String("a{b")))"},
      {"\"a\\}b\"",
       R"(Literal(String("a\\}b")))"},
      {"\"Hi {name}\"",
       R"(InterpolatedString([Expr { span: Span { line: 1, col: 1 }, kind: Literal(String("Hi ")) }, Expr { span: Span { line: 1, col: 6 }, kind: Identifier("name") }]))"},
      {"\"{n}\"",
       R"(Identifier("n"))"},
      {"\"\\{x\\}\"",
       R"(Literal(String("{x}")))"},
      {"\"a{b}c\"",
       R"(InterpolatedString([Expr { span: Span { line: 1, col: 1 }, kind: Literal(String("a")) }, Expr { span: Span { line: 1, col: 4 }, kind: Identifier("b") }, Expr { span: Span { line: 1, col: 1 }, kind: Literal(String("c")) }]))"},
      {"\"{ {'k': 1}['k'] }\"",
       R"(Index { object: Expr { span: Span { line: 1, col: 4 }, kind: Struct("", [("k", Expr { span: Span { line: 1, col: 10 }, kind: Literal(Integer(1)) })]) }, index: Expr { span: Span { line: 1, col: 13 }, kind: Literal(String("k")) } })"},
      {"sql { SELECT * FROM t WHERE id = {id} }",
       R"(SqlBlock([Text(" SELECT * FROM t WHERE id = "), Param(Expr { span: Span { line: 1, col: 35 }, kind: Identifier("id") }), Text(" ")]))"},
      {"sql {x = {a\n}}",
       R"(SqlBlock([Text("x = "), Param(Expr { span: Span { line: 1, col: 11 }, kind: Identifier("a") })]))"},
      {"sql {a {f({})} b}",
       R"(SqlBlock([Text("a "), Param(Expr { span: Span { line: 1, col: 10 }, kind: Call { callee: Expr { span: Span { line: 1, col: 9 }, kind: Identifier("f") }, args: [Expr { span: Span { line: 1, col: 11 }, kind: Struct("", []) }], named: [] } }), Text(" b")]))"},
      {"(async fn() 1)",
       R"(Lambda { params: [], body: Expr { span: Span { line: 1, col: 13 }, kind: Literal(Integer(1)) }, async_: true, legacy_pipe: false })"},
      {"(async |x| x)",
       R"(Lambda { params: [Param { name: "x", default: None, untrusted: false }], body: Expr { span: Span { line: 1, col: 12 }, kind: Identifier("x") }, async_: true, legacy_pipe: true })"},
      {"py(\"math.sqrt\", 2,)",
       R"(PyCall { func: Expr { span: Span { line: 1, col: 4 }, kind: Literal(String("math.sqrt")) }, args: [Expr { span: Span { line: 1, col: 17 }, kind: Literal(Integer(2)) }] })"},
      {"fn(x) x |> f",
       R"(Pipeline { left: Expr { span: Span { line: 1, col: 1 }, kind: Lambda { params: [Param { name: "x", default: None, untrusted: false }], body: Expr { span: Span { line: 1, col: 7 }, kind: Identifier("x") }, async_: false, legacy_pipe: false } }, right: Expr { span: Span { line: 1, col: 12 }, kind: Identifier("f") } })"},
      {"fn(x) a or b",
       R"(Lambda { params: [Param { name: "x", default: None, untrusted: false }], body: Expr { span: Span { line: 1, col: 9 }, kind: Binary { left: Expr { span: Span { line: 1, col: 7 }, kind: Identifier("a") }, op: Or, right: Expr { span: Span { line: 1, col: 12 }, kind: Identifier("b") } } }, async_: false, legacy_pipe: false })"},
      {"fn() {}",
       R"(Lambda { params: [], body: Expr { span: Span { line: 1, col: 6 }, kind: Block([]) }, async_: false, legacy_pipe: false })"},
      {"fn(a) => { k: a }",
       R"(Lambda { params: [Param { name: "a", default: None, untrusted: false }], body: Expr { span: Span { line: 1, col: 10 }, kind: Struct("", [("k", Expr { span: Span { line: 1, col: 15 }, kind: Identifier("a") })]) }, async_: false, legacy_pipe: false })"},
      {"|| 1",
       R"(Lambda { params: [], body: Expr { span: Span { line: 1, col: 4 }, kind: Literal(Integer(1)) }, async_: false, legacy_pipe: true })"},
      {"|a, b = 2| a",
       R"(Lambda { params: [Param { name: "a", default: None, untrusted: false }, Param { name: "b", default: Some(Expr { span: Span { line: 1, col: 9 }, kind: Literal(Integer(2)) }), untrusted: false }], body: Expr { span: Span { line: 1, col: 12 }, kind: Identifier("a") }, async_: false, legacy_pipe: true })"},
      {"[1, [2,],\n 3]",
       R"(List([Expr { span: Span { line: 1, col: 2 }, kind: Literal(Integer(1)) }, Expr { span: Span { line: 1, col: 5 }, kind: List([Expr { span: Span { line: 1, col: 6 }, kind: Literal(Integer(2)) }]) }, Expr { span: Span { line: 2, col: 2 }, kind: Literal(Integer(3)) }]))"},
      {"b\"hi\"",
       R"(Literal(Bytes([104, 105])))"},
      {"r\"{raw}\"",
       R"(Literal(String("{raw}")))"},
      {"2.50m",
       R"(Literal(Decimal(2.50)))"},
      {"1.5",
       R"(Literal(Float(1.5)))"},
      {"x.type.match",
       R"(FieldAccess { object: Expr { span: Span { line: 1, col: 2 }, kind: FieldAccess { object: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("x") }, field: "type" } }, field: "match" })"},
      {"m[k](1)",
       R"(Call { callee: Expr { span: Span { line: 1, col: 2 }, kind: Index { object: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("m") }, index: Expr { span: Span { line: 1, col: 3 }, kind: Identifier("k") } } }, args: [Expr { span: Span { line: 1, col: 6 }, kind: Literal(Integer(1)) }], named: [] })"},
      {"fn(@untrusted s) s",
       R"(Lambda { params: [Param { name: "s", default: None, untrusted: true }], body: Expr { span: Span { line: 1, col: 18 }, kind: Identifier("s") }, async_: false, legacy_pipe: false })"},
      {"(((x)))",
       R"(Identifier("x"))"},
  };
  // In an index, a range makes a Slice with optional ends rather than a Range, and `:` is accepted
  // in place of `..` when no start is given. Sql text is kept exactly, spaces included, but an
  // empty piece after the last hole is dropped: "sql {x = {a\n}}" ends with its Param. Braces
  // inside a hole are balanced, so the `{}` in `f({})` does not close it.
  for (const auto& c : cases) EXPECT_EQ(test::expr_text(c.source), c.text) << c.source;
}

// Two sorts of failure meet here. Errors in the main text begin with "Parse error:", while those
// from a hole first name the kind of hole and then repeat the inner message. Some hole errors,
// such as an unclosed or empty one, carry no position at all. `for` and `input` at the start of a
// hole in a plain string are refused with advice to use a `template`, also when a space comes
// first.
TEST(ParseExpressions, Errors) {
  // Many rows are near misses of accepted forms. `type` works as a struct key but not as an
  // argument name. `xs[:3]` is a slice, yet `:` after a start index is refused. `..` may lack an
  // end inside an index but not elsewhere, and `..=` needs one everywhere. Struct fields need a
  // comma between them, as a newline does not separate them.
  const Case cases[] = {
      {"x\n+ 1", "Parse error: Unexpected token: '+' (line 2, col 1)"},
      {"1 ..", "Parse error: Unexpected token: 'EOF' (line 1, col 5)"},
      {"(1 ..)", "Parse error: Unexpected token: ')' (line 1, col 6)"},
      {"[[1]", "Parse error: Expected ']' here, but found 'EOF' (line 1, col 5)"},
      {"f(b: 1, a)", "Parse error: Positional argument after named argument (line 1, col 9)"},
      {"f(type: 1)", "Parse error: Unexpected token: 'type' (line 1, col 3)"},
      {"xs[..=]",
       "Parse error: `..=` needs an end index (use `..` for an open-ended slice) (line 1, col 7)"},
      {"xs[1..=]",
       "Parse error: `..=` needs an end index (use `..` for an open-ended slice) (line 1, col 8)"},
      {"xs[1:3]", "Parse error: Expected ']' here, but found ':' (line 1, col 5)"},
      {"xs[1 < 2]", "Parse error: Expected ']' here, but found '<' (line 1, col 6)"},
      {"[,]", "Parse error: Unexpected token: ',' (line 1, col 2)"},
      {"x.5", "Parse error: Expected a field name after '.', but found '5' (line 1, col 3)"},
      {"x.\ny", "Parse error: Expected a field name after '.', but found '\\n' (line 1, col 3)"},
      {"let f = async x", "Parse error: Expected 'fn' or '|' after 'async' (line 1, col 15)"},
      {"py()", "Parse error: Unexpected token: ')' (line 1, col 4)"},
      {"a; b", "Parse error: Unexpected token: ';' (line 1, col 2)"},
      {"x = = 1", "Parse error: Unexpected token: '=' (line 1, col 5)"},
      {"a ? b", "Parse error: Unexpected token: '?' (line 1, col 3)"},
      {"{ a: 1\n b: 2 }", "Parse error: Expected '}' here, but found 'b' (line 2, col 2)"},
      {"\"{\"", "Unclosed interpolation brace in string"},
      {"\"{}\"", "Expected expression in string interpolation"},
      {"\"a{1 +}\"",
       "In string interpolation: Parse error: Unexpected token: 'EOF' (line 1, col 7)"},
      {"\"{for x in xs}\"",
       "`{for \xE2\x80\xA6}` is a `template` directive - it is only valid inside a `template` body, "
       "not a plain string. Build the prompt as a `template`."},
      {"\"{ input x}\"",
       "`{input \xE2\x80\xA6}` is a `template` directive - it is only valid inside a `template` "
       "body, not a plain string. Build the prompt as a `template`."},
      {"\"\xC3\xA9{1 +}\"",
       "In string interpolation: Parse error: Unexpected token: 'EOF' (line 1, col 7)"},
      {"\"\xC3\xA9\n\xC3\xBC {1 +}\"",
       "In string interpolation: Parse error: Unexpected token: 'EOF' (line 2, col 7)"},
      {"sql { {let x = 1} }", "Expected an expression in a sql { ... } hole"},
      {"sql { {} }", "Expected an expression in a sql { ... } hole"},
      {"sql {\na\n {1 +} }",
       "In a sql { ... } hole: Parse error: Unexpected token: 'EOF' (line 3, col 6)"},
      {"sql { {x!} }",
       "In a sql { ... } hole: Unexpected character '!' (use 'not' for negation) (line 1, col 10)"},
      // A hole holds one expression: what follows it is an error, never dropped.
      {"\"{x y}\"", "In string interpolation: Parse error: Expected '}' after the expression, but found 'y' (line 1, col 5)"},
      {"\"{1b}\"", "In string interpolation: Parse error: Expected '}' after the expression, but found 'b' (line 1, col 4)"},
      {"\"n = {f(x), 2}\"",
       "In string interpolation: Parse error: Expected '}' after the expression, but found ',' (line 1, col 11)"},
      {"sql {x = {a\nb}}", "In a sql { ... } hole: Parse error: Expected '}' after the expression, but found 'b' (line 2, col 1)"},
  };
  // When a hole ends too early, the EOF it reports is placed at its closing brace: in "a{1 +}",
  // quotes counted, that is col 7. Columns count characters, not bytes. The row with `\xC3\xA9`,
  // one letter in two bytes, also expects col 7, where a byte count would give 8.
  for (const auto& c : cases) EXPECT_EQ(test::error_text(c.source), c.text) << c.source;
}

// An error inside a hole points at the character in the source, whatever stands before
// the hole: the `sql {` opening, an escape, the indentation a triple-quoted text drops.
TEST(ParseExpressions, HolePositionsPointAtTheCharacter) {
  const Case cases[] = {
      {"print(sql { SELECT {a ++ a} })", "In a sql { ... } hole: Parse error: Unexpected token: '+' (line 1, col 24)"},
      {"x = sql\t{a {b c}}",
       "In a sql { ... } hole: Parse error: Expected '}' after the expression, but found 'c' (line 1, col 15)"},
      {"\"a\\tb{1 +}\"", "In string interpolation: Parse error: Unexpected token: 'EOF' (line 1, col 10)"},
      {"\"a\\n{1 +}\"", "In string interpolation: Parse error: Unexpected token: 'EOF' (line 1, col 9)"},
      {"'\\'{x y}'", "In string interpolation: Parse error: Expected '}' after the expression, but found 'y' (line 1, col 7)"},
      {"let s = \"\"\"\n    Hello\n      {d d}\n    \"\"\"",
       "In string interpolation: Parse error: Expected '}' after the expression, but found 'd' (line 3, col 10)"},
      {"template t(d) = \"\"\"\r\n    Hello\r\n    {d d}\r\n    \"\"\"",
       "In template interpolation: Parse error: Expected '}' after the expression, but found 'd' (line 3, col 8) "
       "(template 't', line 1)"},
      // Inside a hole too: past an escape, and on a later line of an indented text.
      {"\"{f(\\\"a\\\") x}\"", "In string interpolation: Parse error: Expected '}' after the expression, but found 'x' (line 1, col 12)"},
      {"template t(xs) = \"\"\"\n    {for x in\n        xs y}{end}\n    \"\"\"",
       "In template {for}: Parse error: Expected '}' after the expression, but found 'y' (line 3, col 12) "
       "(template 't', line 1)"},
      {"template t(q) = \"\"\"\n  Answer:\n    {input q q}\n  \"\"\"",
       "In template interpolation: Parse error: Expected '}' after the expression, but found 'q' (line 3, col 14) "
       "(template 't', line 1)"},
      {"template t(xs) = \"\"\"\n  {for x in xs}\n    - {x x}\n  {end}\n  \"\"\"",
       "In template interpolation: Parse error: Expected '}' after the expression, but found 'x' (line 3, col 10) "
       "(template 't', line 1)"},
      // In a hole of a literal within a hole: past the escapes of the literal around it.
      {"\"{f(\\\"{g(1, 2 +)}\\\")}\"",
       "In string interpolation: In string interpolation: Parse error: Unexpected token: ')' (line 1, col 16)"},
      {"let t = \"\"\"\n  x {f(\"\\\\\"\", \"{g(1, \\\\\"2\\\\\" +)}\")}\n  \"\"\"",
       "In string interpolation: In string interpolation: Parse error: Unexpected token: ')' (line 2, col 31)"},
      {"\"{f(\\\"a\\\", sql { x = {y z} })}\"",
       "In string interpolation: In a sql { ... } hole: Parse error: Expected '}' after the expression, but found 'z' "
       "(line 1, col 25)"},
  };
  // Nested holes add one prefix per level and have to undo the escapes of every literal around
  // them. In the row with `g(1, 2 +)` the backslash before the inner quote counts as a source
  // column, which brings the stray `)` to col 16. Errors in templates also end with the template's
  // name and line.
  for (const auto& c : cases) EXPECT_EQ(test::error_text(c.source), c.text) << c.source;
}

// The holes of sql blocks, strings and templates are lexed apart: their comments are
// reported where they stand in the source, past escapes and the indentation a
// triple-quoted text drops, holes inside holes too; the text around the holes holds none.
TEST(ParseExpressions, HoleCommentsAreReportedWhereTheyStand) {
  // A row needs a list of comments here, which the two pointers of `Case` cannot hold. The last
  // row expects an empty list: a `#` in the plain text of a string, or anywhere in a raw string,
  // starts no comment.
  const struct {
    // A newline stands between a comment and the brace that closes its hole, because the comment
    // runs to the end of its line and would take the brace with it. In the first row `# text`
    // follows the hole and so belongs to the SQL text; it is not expected in the list.
    std::string source;
    // The space after the marker is part of the comment's text, so "# note" and "#q" differ in it.
    // For "{x # note" in the second row the `#` is the 13th character of the source, hence 1:13.
    std::vector<std::string> comments;  // text@line:col, ## for a doc comment
  } cases[] = {
      {"sql { a {f(x, # in hole\n y)} # text\n {{z ## deeper\n}}}", {"# in hole@1:15", "## deeper@3:6"}},
      {"let s = \"{x # note\n}\"", {"# note@1:13"}},
      {"let s = \"\\t{a}\\t{b # two\n}\"", {"# two@1:20"}},
      {"let s = \"\"\"\n    {x  # indented\n    }\n    \"\"\"", {"# indented@2:9"}},
      {"let s = '\\'{x #q\n}'", {"#q@1:15"}},
      {"let s = \"\"\"{f(\"{y # inner\n}\")}\"\"\"", {"# inner@1:19"}},
      {"template t(a) = \"{a # in template\n}\"", {"# in template@1:21"}},
      {"let s = \"# not a comment {x}\"\nlet r = r\"{x # raw\n}\"", {}},
  };
  for (const auto& c : cases) {
    // Kept in a variable of its own because its comment list is read again at the end of the
    // round.
    Lexer lexer(c.source);
    auto tokens = tokenize(lexer);
    // ASSERT leaves the whole test, not just this round, so later rows do not run after a failure.
    // It is needed because the tokens are taken out of the result two lines down.
    ASSERT_TRUE(tokens.ok()) << c.source << ": " << tokens.error();
    // Made anew for each row, so that comments of an earlier source cannot turn up in this one.
    ParseNotes notes;
    // Holes are lexed while the program is parsed, which is why their comments come back through
    // this argument and not through the lexer above. The argument can be left out, as
    // UnclosedSqlHole does.
    auto program = parse_program(tokens.value(), &notes);
    ASSERT_TRUE(program.ok()) << c.source << ": " << program.error();
    std::vector<std::string> texts;
    // Turns each comment back into the notation of the table, so that a mismatch prints as
    // readable text with its position.
    for (const Comment& comment : notes.hole_comments) {
      // The parentheses around the conditional matter: `+` binds tighter than `?:`, so without
      // them a doc comment would yield a bare "##" and lose its text and position.
      texts.push_back((comment.doc ? "##" : "#") + comment.text + "@" + std::to_string(comment.line) + ":" +
                      std::to_string(comment.col));
    }
    // Both lists are sorted as plain strings, so the test fixes which comments are reported and
    // where, but not the order in which the parser finds them.
    std::sort(texts.begin(), texts.end());
    // The row is const and sort works in place, so the expected list has to be copied first.
    std::vector<std::string> expected = c.comments;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected) << c.source;
    // The outer lexer must have collected nothing, or a comment in a hole would be reported twice,
    // once from each side.
    EXPECT_TRUE(lexer.comments.empty()) << c.source;
  }
}

// A newline ends an expression at bracket depth 0 unless the next line starts with
// `|>` or `.`; inside brackets it never does, but a block inside brackets is
// newline-separated again.
TEST(ParseExpressions, NewlinesAndBrackets) {
  // Across the newline, `(b)` is a statement of its own and not a call of `a`; PrimaryAndPostfix
  // has the same two lines inside parentheses, where they do make a call. The second statement
  // starts at col 2 because the parentheses leave no node and `b` supplies the span.
  EXPECT_EQ(test::program_text("a\n(b)"),
            R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: Identifier("a") }), exported: false }, Stmt { span: Span { line: 2, col: 2 }, kind: Expr(Expr { span: Span { line: 2, col: 2 }, kind: Identifier("b") }), exported: false }])");
  // The lambda's body lies inside the parentheses of the call, where newlines would not count, yet
  // `a` and `b` come out as two statements. The block's braces must therefore bring back newline
  // separation, and the closing parenthesis still has to match the one before `fn`.
  EXPECT_EQ(test::expr_text("f(fn() {\n  a\n  b\n})"),
            R"(Call { callee: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("f") }, args: [Expr { span: Span { line: 1, col: 3 }, kind: Lambda { params: [], body: Expr { span: Span { line: 1, col: 8 }, kind: Block([Stmt { span: Span { line: 2, col: 3 }, kind: Expr(Expr { span: Span { line: 2, col: 3 }, kind: Identifier("a") }), exported: false }, Stmt { span: Span { line: 3, col: 3 }, kind: Expr(Expr { span: Span { line: 3, col: 3 }, kind: Identifier("b") }), exported: false }]) }, async_: false, legacy_pipe: false } }], named: [] })");
  // `Name {}` is no struct literal: the braces are left for what follows.
  EXPECT_EQ(test::program_text("Point {}"),
            R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: Identifier("Point") }), exported: false }, Stmt { span: Span { line: 1, col: 7 }, kind: Expr(Expr { span: Span { line: 1, col: 7 }, kind: Struct("", []) }), exported: false }])");
  // A postfix operation does not apply to a control-flow expression.
  EXPECT_EQ(test::error_text("while x { }.len()"),
            "Parse error: Unexpected token: '.' (line 1, col 12)");
}

// Every hole is found in one pass over the text, however many there are.
TEST(ParseExpressions, ManyHoles) {
  // Makes a source of 200002 characters, quotes included. Starting over from the beginning of the
  // text for each hole would take billions of steps, which shows as a very slow run; the test
  // itself sets no time limit.
  constexpr int kHoles = 50000;
  std::string source = "\"";
  // Each round adds four characters and two parts, the text `a` and the hole `x`; both checks at
  // the end rest on these numbers.
  for (int i = 0; i < kHoles; ++i) source += "a{x}";
  source += "\"";
  auto program = test::parse_source(source);
  // Has to stop the test on failure, since the first statement is read from the value right after.
  ASSERT_TRUE(program) << program.error();
  // std::get throws if the statement is of another kind, which fails the test. The references
  // taken here and below point into `program`, which has to outlive them.
  const auto& stmt = std::get<StmtKind::Expr>(program.value()[0].kind);
  const auto& parts = std::get<ExprKind::InterpolatedString>(stmt.expr->kind).parts;
  // Two parts per hole, with no empty text after the last one. This is an ASSERT because back() on
  // an empty list is undefined.
  ASSERT_EQ(parts.size(), 2u * kHoles);
  // The opening quote is col 1, so round i, counted from 0, starts at col 2 + 4i and its `x`
  // stands two further on, at 4 + 4i. For the last round, i = 49999, that is 200000, or 4 *
  // kHoles.
  EXPECT_EQ(parts.back()->span.col, 4u * kHoles);
}

// The lexer always balances the braces of a sql block, so only a token built by hand
// can hold an unclosed hole.
TEST(ParseExpressions, UnclosedSqlHole) {
  // Two tokens stand in for the lexer's output: the sql block and one after it, which keeps the
  // kind of a default-made Token and is given just a position.
  std::vector<Token> tokens(2);
  // The token's text is what stands between the outer braces, without `sql {` itself. Here it
  // opens a hole before `a` and ends without closing it.
  tokens[0].kind = TokenKind::make_text(TokenTag::Sql, "select {a");
  tokens[0].line = tokens[0].col = 1;
  tokens[1].line = 1;
  tokens[1].col = 16;
  auto program = parse_program(tokens);
  // The error is read from the result next, so the test must not go on if parsing succeeded.
  ASSERT_FALSE(program);
  // The whole message is compared and holds no position, just like the one for an unclosed brace
  // in a string.
  EXPECT_EQ(program.error(), "Unclosed { in a sql { ... } block");
}

}  // namespace
}  // namespace vemo
