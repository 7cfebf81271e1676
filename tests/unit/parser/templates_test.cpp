/*
 * Checks how a template declaration is parsed: its string body is split into text, interpolation,
 * input, if and for parts, and the whole becomes an ordinary function whose body is a
 * TemplateString. One table holds accepted templates with their full debug text, the other refused
 * ones with their full message, and each loop compares exactly. Positions matter twice here:
 * expressions keep their place in the file, while errors in a body also name the template and the
 * line its string starts on.
 */
#include <gtest/gtest.h>

#include "parse_text.h"

namespace vemo {
namespace {

// A row pairs a program with the exact text expected for it, a tree or an error message depending
// on the table.
struct Case {
  // A doubled backslash in the C++ literal reaches the parser as one, so \\n is an escape inside
  // the template, while \n is a real line break.
  const char* source;
  const char* text;
};

// In the triple-quoted row the {for} and {end} lines hold nothing but a directive, and their line
// breaks are dropped along with the one after the opening quotes: the loop body is just the dash,
// x and one line break. In the last row the directive shares its line with other content, so the
// blanks around it stay and the escaped \n becomes text.
TEST(ParseTemplates, Declarations) {
  // {input user_text} makes an Input part, but {input} alone is the variable input. A blank after
  // the brace and parentheses around the condition are allowed, as in { if(ok) }. Escaped braces
  // and the whole of an r string stay plain text. An if without {else} has empty else_parts, and
  // an empty string gives no parts rather than one empty Text. Spans count in the file, not in the
  // string: in the first row the string opens at column 20 and name is at 28.
  const Case cases[] = {
      {"template t(name) = \"Hello {name}!\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "t", params: [Param { name: "name", default: None, untrusted: false }], return_type: None, body: Expr { span: Span { line: 1, col: 20 }, kind: TemplateString([Text("Hello "), Interp(Expr { span: Span { line: 1, col: 28 }, kind: Identifier("name") }), Text("!")]) }, async_: false, attrs: [] }, exported: false }])"},
      {"template t(xs) = \"\"\"\n{for x in xs}\n- {x}\n{end}\n\"\"\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "t", params: [Param { name: "xs", default: None, untrusted: false }], return_type: None, body: Expr { span: Span { line: 1, col: 18 }, kind: TemplateString([For { var: "x", iter: Expr { span: Span { line: 2, col: 11 }, kind: Identifier("xs") }, body: [Text("- "), Interp(Expr { span: Span { line: 3, col: 4 }, kind: Identifier("x") }), Text("\n")] }]) }, async_: false, attrs: [] }, exported: false }])"},
      {"template t(ok) = \"{if ok}yes{else}no{end}\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "t", params: [Param { name: "ok", default: None, untrusted: false }], return_type: None, body: Expr { span: Span { line: 1, col: 18 }, kind: TemplateString([If { cond: Expr { span: Span { line: 1, col: 23 }, kind: Identifier("ok") }, then_parts: [Text("yes")], else_parts: [Text("no")] }]) }, async_: false, attrs: [] }, exported: false }])"},
      {"template t(ok) = \"{ if(ok) }yes{end}\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "t", params: [Param { name: "ok", default: None, untrusted: false }], return_type: None, body: Expr { span: Span { line: 1, col: 18 }, kind: TemplateString([If { cond: Expr { span: Span { line: 1, col: 24 }, kind: Identifier("ok") }, then_parts: [Text("yes")], else_parts: [] }]) }, async_: false, attrs: [] }, exported: false }])"},
      {"template t(u) = \"{input user_text}\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "t", params: [Param { name: "u", default: None, untrusted: false }], return_type: None, body: Expr { span: Span { line: 1, col: 17 }, kind: TemplateString([Input(Expr { span: Span { line: 1, col: 25 }, kind: Identifier("user_text") })]) }, async_: false, attrs: [] }, exported: false }])"},
      {"template t() = \"{input}\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "t", params: [], return_type: None, body: Expr { span: Span { line: 1, col: 16 }, kind: TemplateString([Interp(Expr { span: Span { line: 1, col: 18 }, kind: Identifier("input") })]) }, async_: false, attrs: [] }, exported: false }])"},
      {"template t() = \"\\{name\\}\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "t", params: [], return_type: None, body: Expr { span: Span { line: 1, col: 16 }, kind: TemplateString([Text("{name}")]) }, async_: false, attrs: [] }, exported: false }])"},
      {"template t() = r\"{for x in xs}\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "t", params: [], return_type: None, body: Expr { span: Span { line: 1, col: 16 }, kind: TemplateString([Text("{for x in xs}")]) }, async_: false, attrs: [] }, exported: false }])"},
      {"template t() = \"\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "t", params: [], return_type: None, body: Expr { span: Span { line: 1, col: 16 }, kind: TemplateString([]) }, async_: false, attrs: [] }, exported: false }])"},
      {"template t(a) = \"a {if a}{for x in a}{x},{end}{end} b\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "t", params: [Param { name: "a", default: None, untrusted: false }], return_type: None, body: Expr { span: Span { line: 1, col: 17 }, kind: TemplateString([Text("a "), If { cond: Expr { span: Span { line: 1, col: 24 }, kind: Identifier("a") }, then_parts: [For { var: "x", iter: Expr { span: Span { line: 1, col: 36 }, kind: Identifier("a") }, body: [Interp(Expr { span: Span { line: 1, col: 39 }, kind: Identifier("x") }), Text(",")] }], else_parts: [] }, Text(" b")]) }, async_: false, attrs: [] }, exported: false }])"},
      {"template t(a, b = 1) =\n  \"x\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "t", params: [Param { name: "a", default: None, untrusted: false }, Param { name: "b", default: Some(Expr { span: Span { line: 1, col: 19 }, kind: Literal(Integer(1)) }), untrusted: false }], return_type: None, body: Expr { span: Span { line: 2, col: 3 }, kind: TemplateString([Text("x")]) }, async_: false, attrs: [] }, exported: false }])"},
      {"template t(xs) = \"  {for x in xs}  \\n{x}{end}\"",
       R"([Stmt { span: Span { line: 1, col: 1 }, kind: Fn { name: "t", params: [Param { name: "xs", default: None, untrusted: false }], return_type: None, body: Expr { span: Span { line: 1, col: 18 }, kind: TemplateString([Text("  "), For { var: "x", iter: Expr { span: Span { line: 1, col: 31 }, kind: Identifier("xs") }, body: [Text("  \n"), Interp(Expr { span: Span { line: 1, col: 39 }, kind: Identifier("x") })] }]) }, async_: false, attrs: [] }, exported: false }])"},
  };
  // A mismatch does not end the loop; the source printed with it identifies the row.
  for (const auto& c : cases) EXPECT_EQ(test::program_text(c.source), c.text) << c.source;
}

TEST(ParseTemplates, Errors) {
  // For the parser inside a directive or interpolation the closing brace is the end of input,
  // hence 'EOF' in messages about text that goes on. {else} belongs to an if, so inside a for it
  // leads to the message about {end}, and {else if x} is read as an expression that fails on else.
  // A blank after the opening brace is fine, yet a line break there makes a for or if malformed. A
  // line break before = is refused as well, though one after it is accepted.
  const Case cases[] = {
      {"template t() = \"{end}\"",
       "Unexpected {end} without a matching {for} or {if} (template 't', line 1)"},
      {"template t() = \"{else}\"", "Unexpected {else} without a matching {if} (template 't', line 1)"},
      {"template t(ok) = \"{if ok}yes{else}no\"",
       "{if}...{else} block is missing its {end} (template 't', line 1)"},
      {"template t(ok) = \"{if ok}yes\"", "{if} block is missing its {end} (template 't', line 1)"},
      {"template t(xs) = \"{for x in xs}{x}\"",
       "{for} block is missing its {end} (template 't', line 1)"},
      {"template t(x) = \"{for x in xs}{else}{end}\"",
       "{for} block is missing its {end} (template 't', line 1)"},
      {"template t(xs) = \"{for x xs}\"",
       "Expected 'in' in template {for} directive (template 't', line 1)"},
      {"template t() = \"{for}\"",
       "In template {for}: Parse error: Expected a name here, but found 'EOF' (line 1, col 21) "
       "(template 't', line 1)"},
      {"template t() = \"{for 1 in x}\"",
       "In template {for}: Parse error: Expected a name here, but found '1' (line 1, col 22) "
       "(template 't', line 1)"},
      {"template t() = \"{for x in !}\"",
       "In template {for}: Unexpected character '!' (use 'not' for negation) (line 1, col 28) "
       "(template 't', line 1)"},
      {"template t() = \"{if}\"",
       "In template {if}: Parse error: Unexpected token: 'EOF' (line 1, col 20) (template 't', line 1)"},
      {"template t() = \"{\nfor x in y}{end}\"", "Malformed {for} directive (template 't', line 1)"},
      {"template t() = \"{\nif x}{end}\"", "Malformed {if} directive (template 't', line 1)"},
      {"template t() = \"{x\"", "Unclosed '{' in template body (template 't', line 1)"},
      {"template t() =\n\n  \"a\n{1 +}\"",
       "In template interpolation: Parse error: Unexpected token: 'EOF' (line 4, col 5) "
       "(template 't', line 3)"},
      {"template t() = \"{input 1 +}\"",
       "In template interpolation: Parse error: Unexpected token: 'EOF' (line 1, col 27) "
       "(template 't', line 1)"},
      {"template t() = \"{}\"", "Expected an expression in template interpolation (template 't', line 1)"},
      {"template t() = \"{ }\"", "Expected an expression in template interpolation (template 't', line 1)"},
      {"template t(x) = \"{x y}\"",
       "In template interpolation: Parse error: Expected '}' after the expression, but found 'y' (line 1, col 21) "
       "(template 't', line 1)"},
      {"template t(xs) = \"{for x in xs y}{end}\"",
       "In template {for}: Parse error: Expected '}' after the expression, but found 'y' (line 1, col 32) "
       "(template 't', line 1)"},
      {"template t(ok) = \"{if ok y}yes{end}\"",
       "In template {if}: Parse error: Expected '}' after the expression, but found 'y' (line 1, col 26) "
       "(template 't', line 1)"},
      {"template t() = \"{else if x}\"",
       "In template interpolation: Parse error: Unexpected token: 'else' (line 1, col 18) "
       "(template 't', line 1)"},
      {"template t() = 5", "Parse error: Template body must be a string literal, got '5' (line 1, col 16)"},
      {"template t() = b\"x\"",
       "Parse error: Template body must be a string literal, got 'b\"x\"' (line 1, col 16)"},
      {"template t()\n= \"x\"", "Parse error: Expected '=' here, but found '\\n' (line 1, col 13)"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::error_text(c.source), c.text) << c.source;
}

}  // namespace
}  // namespace vemo
