/*
 * Pins down how the parser turns statements into a syntax tree and which message it gives when it
 * refuses a source. Tables pair a source with its full debug text or error text, and a loop runs
 * each row through program_text or error_text, so a change of wording, column or field order fails
 * a row. The later tests go past these tables: two turn an error message into a diagnostic, one
 * reads an assignment's nodes directly, and one calls parse_program without tokens. No test shares
 * state with another.
 */
#include <gtest/gtest.h>

#include "diagnostics/diagnostic.h"
#include "parse_text.h"

namespace vemo {
namespace {

// Both pointers refer to string literals, which live for the whole run, so a row owns nothing.
struct Case {
  // Lines and columns in the expected text count from 1 in this string, and a line break in it
  // starts a new line at column 1.
  const char* source;
  // Compared exactly, so spacing, punctuation and the spans in it are part of what is checked.
  const char* text;
};

// A span follows the token that gives a node its kind, not always its first character. For a + b
// at columns 21 to 25 the binary node sits on the + at 23, a call sits on its opening parenthesis
// and a field access on its dot. An assignment takes over the span of its target, so f().x = 1
// starts at column 4. A function with attributes starts at the first attribute, even if fn comes
// two lines later.
TEST(ParseStatements, Programs) {
  // No line break is needed between statements: a = 1 b = 2 gives two, the second at column 7. It
  // can end one, though, so return before a new line returns None, while let x = may have its
  // value on the next line. A let without a value gets a Null literal with span 0:0, a position no
  // source text has. Parentheses around one name vanish, so (a) = 1 is a plain assignment, but two
  // names make a Destructure target.
  const Case cases[] = {
      {"a = 1 b = 2",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Assign { target: Name("a"), value: Expr { span: Span { line: 1, col: 5 }, kind: Literal(Integer(1)) } }, exported: false }, Stmt { span: Span { line: 1, col: 7 }, kind: Assign { target: Name("b"), value: Expr { span: Span { line: 1, col: 11 }, kind: Literal(Integer(2)) } }, exported: false }])"},
      {"let x\nlet y: int",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Let { name: "x", mutable: false, type_ann: None, value: Expr { span: Span { line: 0, col: 0 }, kind: Literal(Null) }, untrusted: false }, exported: false }, Stmt { span: Span { line: 2, col: 1 }, kind: Let { name: "y", mutable: false, type_ann: Some(Named("int")), value: Expr { span: Span { line: 0, col: 0 }, kind: Literal(Null) }, untrusted: false }, exported: false }])"},
      {"mut x = 1",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Let { name: "x", mutable: true, type_ann: None, value: Expr { span: Span { line: 1, col: 9 }, kind: Literal(Integer(1)) }, untrusted: false }, exported: false }])"},
      {"let mut x = 1",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Let { name: "x", mutable: true, type_ann: None, value: Expr { span: Span { line: 1, col: 13 }, kind: Literal(Integer(1)) }, untrusted: false }, exported: false }])"},
      {"(a, b) = pair",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Assign { target: Destructure(["a", "b"]), value: Expr { span: Span { line: 1, col: 10 }, kind: Identifier("pair") } }, exported: false }])"},
      {"(a) = 1",
       R"([Stmt { span: Span { line: 1, col: 2 }, kind: Assign { target: Name("a"), value: Expr { span: Span { line: 1, col: 7 }, kind: Literal(Integer(1)) } }, exported: false }])"},
      {"f().x = 1",
       R"([Stmt { span: Span { line: 1, col: 4 }, kind: Assign { target: Field { object: Expr { span: Span { line: 1, col: 2 }, kind: Call { callee: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("f") }, args: [], named: [] } }, field: "x" }, value: Expr { span: Span { line: 1, col: 9 }, kind: Literal(Integer(1)) } }, exported: false }])"},
      {"m[k] = v",
       R"([Stmt { span: Span { line: 1, col: 2 }, kind: Assign { target: Index { object: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("m") }, index: Expr { span: Span { line: 1, col: 3 }, kind: Identifier("k") } }, value: Expr { span: Span { line: 1, col: 8 }, kind: Identifier("v") } }, exported: false }])"},
      {"{ return }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: Block([Stmt { span: Span { line: 1, col: 3 }, kind: Return(None), exported: false }]) }), exported: false }])"},
      {"return\nreturn x",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Return(None), exported: false }, Stmt { span: Span { line: 2, col: 1 }, kind: Return(Some(Expr { span: Span { line: 2, col: 8 }, kind: Identifier("x") })), exported: false }])"},
      {"fn(x) x",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Expr(Expr { span: Span { line: 1, col: 1 }, kind: Lambda { params: [Param { name: "x", default: None, untrusted: false }], body: Expr { span: Span { line: 1, col: 7 }, kind: Identifier("x") }, async_: false, legacy_pipe: false } }), exported: false }])"},
      {"fn add(a, b = 1,) = a + b",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "add", params: [Param { name: "a", default: None, untrusted: false }, Param { name: "b", default: Some(Expr { span: Span { line: 1, col: 15 }, kind: Literal(Integer(1)) }), untrusted: false }], return_type: None, body: Expr { span: Span { line: 1, col: 23 }, kind: Binary { left: Expr { span: Span { line: 1, col: 21 }, kind: Identifier("a") }, op: Add, right: Expr { span: Span { line: 1, col: 25 }, kind: Identifier("b") } } }, async_: false, attrs: [] }, exported: false }])"},
      {"@tool(\"Adds\")\n@requires(a > 0)\nfn add(a) { a }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "add", params: [Param { name: "a", default: None, untrusted: false }], return_type: None, body: Expr { span: Span { line: 3, col: 11 }, kind: Block([Stmt { span: Span { line: 3, col: 13 }, kind: Expr(Expr { span: Span { line: 3, col: 13 }, kind: Identifier("a") }), exported: false }]) }, async_: false, attrs: [Tool("Adds"), Requires(Expr { span: Span { line: 2, col: 13 }, kind: Binary { left: Expr { span: Span { line: 2, col: 11 }, kind: Identifier("a") }, op: Gt, right: Expr { span: Span { line: 2, col: 15 }, kind: Literal(Integer(0)) } } })] }, exported: false }])"},
      {"@ensures(result > 0) async fn f() {}",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "f", params: [], return_type: None, body: Expr { span: Span { line: 1, col: 35 }, kind: Block([]) }, async_: true, attrs: [Ensures(Expr { span: Span { line: 1, col: 17 }, kind: Binary { left: Expr { span: Span { line: 1, col: 10 }, kind: Identifier("result") }, op: Gt, right: Expr { span: Span { line: 1, col: 19 }, kind: Literal(Integer(0)) } } })] }, exported: false }])"},
      {"@untrusted let s = input()",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Let { name: "s", mutable: false, type_ann: None, value: Expr { span: Span { line: 1, col: 25 }, kind: Call { callee: Expr { span: Span { line: 1, col: 20 }, kind: Identifier("input") }, args: [], named: [] } }, untrusted: true }, exported: false }])"},
      {"@untrusted mut s = 1",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Let { name: "s", mutable: true, type_ann: None, value: Expr { span: Span { line: 1, col: 20 }, kind: Literal(Integer(1)) }, untrusted: true }, exported: false }])"},
      {"let (a, b) = p",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: LetDestructure { names: ["a", "b"], mutable: false, value: Expr { span: Span { line: 1, col: 14 }, kind: Identifier("p") } }, exported: false }])"},
      {"mut (a, b) = p",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: LetDestructure { names: ["a", "b"], mutable: true, value: Expr { span: Span { line: 1, col: 14 }, kind: Identifier("p") } }, exported: false }])"},
      {"const LIMIT: int = 10",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Const { name: "LIMIT", type_ann: Some(Named("int")), value: Expr { span: Span { line: 1, col: 20 }, kind: Literal(Integer(10)) } }, exported: false }])"},
      {"break 5\ncontinue",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Break(Some(Expr { span: Span { line: 1, col: 7 }, kind: Literal(Integer(5)) })), exported: false }, Stmt { span: Span { line: 2, col: 1 }, kind: Continue, exported: false }])"},
      {"async fn f() -> list<int> { [] }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "f", params: [], return_type: Some(Generic("list", [Named("int")])), body: Expr { span: Span { line: 1, col: 27 }, kind: Block([Stmt { span: Span { line: 1, col: 29 }, kind: Expr(Expr { span: Span { line: 1, col: 29 }, kind: List([]) }), exported: false }]) }, async_: true, attrs: [] }, exported: false }])"},
      {"fn f(@untrusted text) = text",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "f", params: [Param { name: "text", default: None, untrusted: true }], return_type: None, body: Expr { span: Span { line: 1, col: 25 }, kind: Identifier("text") }, async_: false, attrs: [] }, exported: false }])"},
      {"fn f(\n  a,\n  b\n) {\n}",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "f", params: [Param { name: "a", default: None, untrusted: false }, Param { name: "b", default: None, untrusted: false }], return_type: None, body: Expr { span: Span { line: 4, col: 3 }, kind: Block([]) }, async_: false, attrs: [] }, exported: false }])"},
      {"let x =\n  1",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Let { name: "x", mutable: false, type_ann: None, value: Expr { span: Span { line: 2, col: 3 }, kind: Literal(Integer(1)) }, untrusted: false }, exported: false }])"},
      {"", "[]"},
      {"\n\n# only a comment\n\n", "[]"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed source tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(test::program_text(c.source), c.text) << c.source;
}

// An exported definition is the ordinary statement with exported set, and its span starts after
// the keyword: export x = 1 gives column 8. Repeating export only moves the column, to 15 for
// export export let. Re-exports and export import are kinds of their own, so they start at column
// 1 and leave the flag false.
TEST(ParseStatements, ModuleDeclarations) {
  // Line breaks decide what belongs to a declaration. A brace on the same line as import m selects
  // names, but on the next line it opens an ordinary block. Inside the selection, line breaks are
  // allowed and commas optional, so { a b } equals { a, b }. A list of variants goes on if the
  // next line starts with |; otherwise it ends, as when type A = B is followed by C.
  const Case cases[] = {
      {"import std.fs",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Import { path: "std.fs", items: [], alias: None }, exported: false }])"},
      {"import \"./lib.vemo\" as l",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Import { path: "./lib.vemo", items: [], alias: Some("l") }, exported: false }])"},
      {"import m { a, b as c }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Import { path: "m", items: [("a", None), ("b", Some("c"))], alias: None }, exported: false }])"},
      {"import m { a b }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Import { path: "m", items: [("a", None), ("b", None)], alias: None }, exported: false }])"},
      {"import m {\n  a,\n  b\n}",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Import { path: "m", items: [("a", None), ("b", None)], alias: None }, exported: false }])"},
      {"import m\n{ a }",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Import { path: "m", items: [], alias: None }, exported: false }, Stmt { span: Span { line: 2, col: 1 }, kind: Expr(Expr { span: Span { line: 2, col: 1 }, kind: Block([Stmt { span: Span { line: 2, col: 3 }, kind: Expr(Expr { span: Span { line: 2, col: 3 }, kind: Identifier("a") }), exported: false }]) }), exported: false }])"},
      {"export { a, b as c } from \"./x.vemo\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: ReExport { source: "./x.vemo", names: Named([("a", None), ("b", Some("c"))]) }, exported: false }])"},
      {"export * from \"./x.vemo\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: ReExport { source: "./x.vemo", names: All }, exported: false }])"},
      {"export import std.fs",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: ExportImport { path: "std.fs" }, exported: false }])"},
      {"export x = 1",
       R"([Stmt { span: Span { line: 1, col: 8 }, kind: Assign { target: Name("x"), value: Expr { span: Span { line: 1, col: 12 }, kind: Literal(Integer(1)) } }, exported: true }])"},
      {"export type Shape = Circle { r: float } | Square",
       R"([Stmt { span: Span { line: 1, col: 8 }, kind: TypeDef { name: "Shape", variants: [("Circle", [("r", Named("float"))]), ("Square", [])] }, exported: true }])"},
      {"export fn f() = 1",
       R"([Stmt { span: Span { line: 1, col: 8 }, kind: Fn { name: "f", params: [], return_type: None, body: Expr { span: Span { line: 1, col: 17 }, kind: Literal(Integer(1)) }, async_: false, attrs: [] }, exported: true }])"},
      {"export let (a, b) = p",
       R"([Stmt { span: Span { line: 1, col: 8 }, kind: LetDestructure { names: ["a", "b"], mutable: false, value: Expr { span: Span { line: 1, col: 21 }, kind: Identifier("p") } }, exported: true }])"},
      {"export const C = 1",
       R"([Stmt { span: Span { line: 1, col: 8 }, kind: Const { name: "C", type_ann: None, value: Expr { span: Span { line: 1, col: 18 }, kind: Literal(Integer(1)) } }, exported: true }])"},
      {"export template t() = \"x\"",
       R"([Stmt { span: Span { line: 1, col: 8 }, kind: Fn { name: "t", params: [], return_type: None, body: Expr { span: Span { line: 1, col: 23 }, kind: TemplateString([Text("x")]) }, async_: false, attrs: [] }, exported: true }])"},
      {"export @tool(\"d\") fn f() {}",
       R"([Stmt { span: Span { line: 1, col: 8 }, kind: Fn { name: "f", params: [], return_type: None, body: Expr { span: Span { line: 1, col: 26 }, kind: Block([]) }, async_: false, attrs: [Tool("d")] }, exported: true }])"},
      {"export export let x = 1",
       R"([Stmt { span: Span { line: 1, col: 15 }, kind: Let { name: "x", mutable: false, type_ann: None, value: Expr { span: Span { line: 1, col: 23 }, kind: Literal(Integer(1)) }, untrusted: false }, exported: true }])"},
      {"type Shape =\n  Circle { r: float, }\n  | Rect { w: float, h: float }\n  | Empty",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: TypeDef { name: "Shape", variants: [("Circle", [("r", Named("float"))]), ("Rect", [("w", Named("float")), ("h", Named("float"))]), ("Empty", [])] }, exported: false }])"},
      {"type A = B\nC",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: TypeDef { name: "A", variants: [("B", [])] }, exported: false }, Stmt { span: Span { line: 2, col: 1 }, kind: Expr(Expr { span: Span { line: 2, col: 1 }, kind: Identifier("C") }), exported: false }])"},
      {"type P = P {\n  x: int,\n  y: list<int>\n}",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: TypeDef { name: "P", variants: [("P", [("x", Named("int")), ("y", Generic("list", [Named("int")]))])] }, exported: false }])"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::program_text(c.source), c.text) << c.source;
}

// Positions point at the token the parser had reached when it gave up, which can lie past the
// mistake. @tool(name) fn is refused at column 13, where fn starts, because the argument has been
// read by then. export a.b = 1 is likewise parsed to its end and refused at column 15, just behind
// the 1. A bad assignment target is reported at the =, column 9 for (a + b) = 1.
TEST(ParseStatements, Errors) {
  // Several rows are near misses of accepted programs. With = 1 on the line after let x, the let
  // is already complete and = cannot start a statement, whereas const x has no default value and
  // demands the =. Without a following =, (a, b) is read as a parenthesised expression, so the
  // comma is refused. The bytes \xE2\x80\xA6 are an ellipsis in UTF-8.
  const Case cases[] = {
      {"a = 1; b = 2", "Parse error: Unexpected token: ';' (line 1, col 6)"},
      {"const x\n", "Parse error: Expected '=' here, but found '\\n' (line 1, col 8)"},
      {"let x\n= 1", "Parse error: Unexpected token: '=' (line 2, col 1)"},
      {"let type = 1", "Parse error: Expected a name here, but found 'type' (line 1, col 5)"},
      {"(a + b) = 1", "Parse error: That's not something you can assign to (line 1, col 9)"},
      {"f() = 1", "Parse error: That's not something you can assign to (line 1, col 5)"},
      {"(a, b)", "Parse error: Expected ')' here, but found ',' (line 1, col 3)"},
      {"let (a) = 1",
       "Parse error: destructuring needs at least two names, e.g. (a, b) = pair (line 1, col 9)"},
      {"async fn() 1", "Parse error: Expected a name here, but found '(' (line 1, col 9)"},
      {"async |x| x", "Parse error: Expected 'fn' after 'async' (line 1, col 7)"},
      {"fn f()\n-> int { 1 }", "Parse error: Expected '{' here, but found '->' (line 2, col 1)"},
      {"@tool(name) fn f() {}",
       "Parse error: @tool needs a string description, e.g. @tool(\"...\") (line 1, col 13)"},
      {"@tool(\"a{b}\") fn f() {}",
       "Parse error: @tool needs a string description, e.g. @tool(\"...\") (line 1, col 15)"},
      {"@cache(1) fn f() {}", "Parse error: Unknown attribute: @cache (line 1, col 11)"},
      {"@requires(x) let y = 1",
       "Parse error: Attributes can only be applied to function definitions (line 1, col 14)"},
      {"@requires(x) async let", "Parse error: Expected 'fn' after 'async' (line 1, col 20)"},
      {"@untrusted fn f() {}",
       "Parse error: `@untrusted` may only mark a `let` binding or a function parameter (line 1, "
       "col 12)"},
      {"@untrusted let (a, b) = p",
       "Parse error: `@untrusted` may only mark a `let` binding or a function parameter (line 1, "
       "col 16)"},
      {"fn f(@secret x) {}",
       "Parse error: `@secret` is not a valid parameter modifier (only `@untrusted`) (line 1, col "
       "14)"},
      {"fn f() {\n  if x {\n    1\n  }\n",
       "Parse error: This block is missing its closing '}' (line 5, col 1) [opened at line 1, col "
       "8]"},
      {"import m as x { a }",
       "`import ... as <name>` cannot be combined with a { ... } selection"},
      {"import r\"x\"", "Parse error: Expected a name here, but found 'r\"x\"' (line 1, col 8)"},
      {"export { a }",
       "Parse error: the bare `export { }` list was removed - put `export` on each definition, "
       "or re-export with `export { \xE2\x80\xA6 } from \"./file\"` (line 1, col 13)"},
      {"export * \"x\"", "Parse error: expected `from` after `export *` (line 1, col 10)"},
      {"export import m as x", "Parse error: Unexpected token: 'as' (line 1, col 17)"},
      {"export a.b = 1",
       "Parse error: only a definition can be exported (fn, type, or a let/const/= binding) "
       "(line 1, col 15)"},
      {"export x[0] = 1",
       "Parse error: only a definition can be exported (fn, type, or a let/const/= binding) "
       "(line 1, col 16)"},
      {"export (a, b) = p",
       "Parse error: only a definition can be exported (fn, type, or a let/const/= binding) "
       "(line 1, col 18)"},
      {"export f(x)",
       "Parse error: only a definition can be exported (fn, type, or a let/const/= binding) "
       "(line 1, col 12)"},
      {"type T = A { a: int\n b: int }",
       "Parse error: Expected ',' or '}' in type fields (line 2, col 2)"},
      {"type T = | A", "Parse error: Expected a name here, but found '|' (line 1, col 10)"},
      {"type T A", "Parse error: Expected '=' here, but found 'A' (line 1, col 8)"},
  };
  // error_text returns a string for a program that parses too, beginning with parsed:, so a source
  // that is wrongly accepted fails the comparison.
  for (const auto& c : cases) EXPECT_EQ(test::error_text(c.source), c.text) << c.source;
}

// The one parse error without prefix and position becomes a diagnostic without position.
TEST(ParseStatements, AliasWithSelectionHasNoPosition) {
  // The diagnostic is built from the message text alone, and this text has no (line N, col M) to
  // pick out.
  Diagnostic d = diagnostic_from_message(test::error_text("import m as x { a }"));
  // Lines count from 1, so 0 can stand for no position.
  EXPECT_EQ(d.line, 0u);
  // With no line to point at, rendering leaves out any source excerpt although the source is
  // passed in. What remains is the error: prefix, the unchanged message and one line break.
  EXPECT_EQ(render_diagnostic(d, "import m as x { a }"),
            "error: `import ... as <name>` cannot be combined with a { ... } selection\n");
}

// A block that is not closed names where it was opened, which a diagnostic shows as a
// label of its own.
TEST(ParseStatements, UnclosedBlockLabelsItsOpening) {
  Diagnostic d = diagnostic_from_message(test::error_text("fn f() {\n  1\n"));
  // The prefix is dropped, and the position and the bracketed note about the opening leave the
  // text to become fields.
  EXPECT_EQ(d.message, "This block is missing its closing '}'");
  EXPECT_EQ(d.line, 3u);
  EXPECT_EQ(d.col, 1u);
  // This has to be an ASSERT, since indexing an empty labels vector below would be undefined
  // behaviour.
  ASSERT_EQ(d.labels.size(), 1u);
  EXPECT_EQ(d.labels[0].line, 1u);
  EXPECT_EQ(d.labels[0].col, 8u);
}

// The object of a field target is kept as written; its debug text is what a refused
// assignment shows.
TEST(ParseStatements, FieldTargetKeepsItsObject) {
  auto program = test::parse_source("f().x = 1");
  // Stops here on a parse error, as there would be no program to take value() from.
  ASSERT_TRUE(program);
  // std::get throws if the statement is of another kind, which gtest reports as a failure of this
  // test. The references refer into program, which has to stay alive while they are used.
  const auto& assign = std::get<StmtKind::Assign>(program.value()[0].kind);
  const auto& field = std::get<AssignTarget::Field>(assign.target);
  // Only the kind is printed, so the text starts at Call, without the Expr and span around it; the
  // nested callee still shows its own span.
  EXPECT_EQ(debug_text(field.object->kind),
            R"(Call { callee: Expr { span: Span { line: 1, col: 1 }, kind: Identifier("f") }, args: [], named: [] })");
}

// Every parameter is bound before any default runs, so a default may name any of them,
// its own and later ones included, in functions and lambdas alike.
TEST(ParseStatements, ADefaultMayNameAnyParameter) {
  // The rows put a name in different spots: a parameter to the left, one to the right, the
  // parameter itself, a name that is no parameter, and names inside a list, an if, a block, a
  // string interpolation and a nested lambda. The list row also shows that a parameter without a
  // default may follow one that has it. Only parsing is checked; no default is evaluated.
  const char* accepted[] = {
      "fn f(a, b = a * 2) = b",
      "fn f(a = outer) = a",
      "fn ahead(a = b, b = 3) = a",
      "fn own(a = a + 1) = a",
      "fn f(a = [1, b * 2], b) = a",
      "let g = fn(a = if x { b } else { 0 }, b = 1) a",
      "fn f(a = { b = 5\n 1 }, b = 2) = a",
      "fn f(a = \"{b}\", b = 2) = a",
      "fn f(a = fn() b, b = 2) = a()",
  };
  // rfind with position 0 can match only at the start, so this is a starts-with test: 0 means the
  // program parsed, npos that it was refused.
  for (const char* source : accepted) EXPECT_EQ(test::error_text(source).rfind("parsed: ", 0), 0u) << source;
}

// An empty source differs from an empty token array: the source "" parses to an empty program,
// because its token stream still holds EOF. Without that token the parser reports an error instead
// of an empty program.
TEST(ParseStatements, EmptyTokenArrayIsAnInternalError) {
  auto program = parse_program({});
  ASSERT_FALSE(program);
  // The text has no prefix and no position, as there is no token to take one from.
  EXPECT_EQ(program.error(), "token stream always ends with EOF");
}

}  // namespace
}  // namespace vemo
