// The canonical layout to the byte: statements, comments and blank lines, expressions
// and their parentheses, literals, patterns and the line-width layout.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format_check.h"
#include "formatter/format_context.h"
#include "formatter/format_source.h"
#include "formatter/tree_shape.h"
#include "lexer/identifier.h"
#include "lexer/lexer.h"
#include "parser/parser.h"

namespace vemo {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string output;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string formatted(const std::string& source) {
  auto out = format_source(source);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : std::string();
}

std::string shape_of(const std::string& source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return "lex error: " + tokens.error();
  auto program = parse_program(*tokens);
  if (!program) return program.error();
  return tree_shape(*program);
}

class Canonical : public ::testing::TestWithParam<Case> {};

// Each case also holds to what formatting must keep (format_check.h): it formats again to
// itself, keeps the program's tree and keeps every comment, of its kind, once.
TEST_P(Canonical, Prints) {
  const Case& c = GetParam();
  EXPECT_EQ(formatted(c.input), c.output);
  const fuzz::FormatCheck check = fuzz::check_format(c.input);
  EXPECT_EQ(check.verdict, fuzz::FormatCheck::Verdict::Holds) << check.detail;
}

const std::string k100 = "let s = \"" + std::string(89, 'x') + "\"\n";  // 100 characters

INSTANTIATE_TEST_SUITE_P(
    Statements, Canonical,
    ::testing::Values(
        Case{"const_prints_as_let", "const c = 1\n", "let c = 1\n"},
        Case{"mut_and_untrusted", "mut n = 1\n@untrusted let input = read()\n", "mut n = 1\n@untrusted let input = read()\n"},
        Case{"declaration_without_value", "let x\nlet y: Int\nmut z\n", "let x\nlet y: Int\nmut z\n"},
        Case{"destructuring", "let (a,b) = pair\nmut ( c,d ) = two\n", "let (a, b) = pair\nmut (c, d) = two\n"},
        Case{"function_with_two_attributes", "@requires(x > 0)\n@ensures(result>0)\nfn f(x) { x }\n",
             "@requires(x > 0)\n@ensures(result > 0)\nfn f(x) {\n    x\n}\n"},
        Case{"tool_attribute", "@tool(\"adds \\\"two\\\"\")\nfn add(a, b) = a + b\n",
             "@tool(\"adds \\\"two\\\"\")\nfn add(a, b) = a + b\n"},
        Case{"empty_body_and_return_type", "async fn f(a, b = 2) -> Int {\n}\n", "async fn f(a, b = 2) -> Int {}\n"},
        Case{"exported_function", "export fn f(x)=x\n", "export fn f(x) = x\n"},
        Case{"template_function_keeps_its_text", "template greet(name) = \"Hi {name}!\"\n",
             "template greet(name) = \"Hi {name}!\"\n"},
        Case{"type_without_fields", "type Color = Red|Green  |Blue\n", "type Color = Red | Green | Blue\n"},
        Case{"type_with_fields", "type Shape = Circle { r: Float } | Dot\n",
             "type Shape = Circle { r: Float }\n    | Dot\n"},
        Case{"type_with_one_variant", "type P = P { x: Int, y: Int }\n", "type P = P { x: Int, y: Int }\n"},
        Case{"imports", "import std.fs\nimport \"./lib.vemo\" as lib\nimport std.json { parse, stringify as s }\n",
             "import std.fs\nimport \"./lib.vemo\" as lib\nimport std.json { parse, stringify as s }\n"},
        Case{"reexports", "export * from \"./a\"\nexport { x as y } from \"./b\"\nexport import std.math\n",
             "export * from \"./a\"\nexport { x as y } from \"./b\"\nexport import std.math\n"},
        Case{"assignments", "a.b = 1\nxs[i+1] = 2\n(p, q) = pair\n(a + b).c = 3\n",
             "a.b = 1\nxs[i + 1] = 2\n(p, q) = pair\n(a + b).c = 3\n"},
        Case{"return_break_continue", "fn f() {\nloop {\nbreak\n}\nwhile x { continue }\nreturn\n}\n",
             "fn f() {\n    loop {\n        break\n    }\n    while x {\n        continue\n    }\n    return\n}\n"}));

INSTANTIATE_TEST_SUITE_P(
    Blocks, Canonical,
    ::testing::Values(
        Case{"if_one_statement_stays_on_one_line", "if x {\n  y = 1\n}\n", "if x { y = 1 }\n"},
        Case{"if_two_statements", "if x { a()\nb() }\n", "if x {\n    a()\n    b()\n}\n"},
        Case{"else_if_chain", "if a { 1 } else if b { 2 } else { 3 }\n", "if a { 1 } else if b { 2 } else { 3 }\n"},
        Case{"multi_line_chain", "if a {\nx()\ny()\n} else {\nz()\n}\n",
             "if a {\n    x()\n    y()\n} else { z() }\n"},
        Case{"unless", "unless done { go() }\n", "unless done { go() }\n"},
        Case{"arrow_branch", "let v = if a => 1 else => 2\n", "let v = if a { 1 } else { 2 }\n"},
        Case{"loops_are_always_blocks", "for x in xs { f(x) }\nfor (k,v) in m { g(k) }\nwhile a { b() }\nloop {}\n",
             "for x in xs {\n    f(x)\n}\nfor (k, v) in m {\n    g(k)\n}\nwhile a {\n    b()\n}\nloop {}\n"},
        Case{"try_forms", "try { a() }\ntry { a() } catch { b() }\ntry { a() } catch (e) { b(e) } finally { c() }\n",
             "try { a() }\ntry { a() } catch { b() }\ntry { a() } catch (e) { b(e) } finally { c() }\n"},
        Case{"lambdas", "let f = |x| x + 1\nlet g = fn(x) => {a: x}\nlet h = fn(x) (x |> g)\nlet k = async fn() { 1 }\n",
             "let f = fn(x) x + 1\nlet g = fn(x) ({ a: x })\nlet h = fn(x) (x |> g)\nlet k = async fn() {\n    1\n}\n"},
        Case{"match_with_patterns",
             "match v {\n  Some(x) when x > 1 => x,\n  Shape::Dot => 0\n  {name, age: a} => a\n  Point {x: x, y: 0, ..} => x\n  [a, _] => a\n  \"s\\n\" => 1\n  _ => 0\n}\n",
             "match v {\n    Some(x) when x > 1 => x\n    Shape::Dot => 0\n    { name, age: a } => a\n    Point { x, y: 0, .. } => x,\n    [a, _] => a\n    \"s\\n\" => 1\n    _ => 0\n}\n"},
        Case{"variant_pattern_without_arguments", "match v {\n  Red() => 1\n  Color::Blue => 2\n  \"a-b\" => 3\n  {\"a-b\": x} => x\n}\n",
             "match v {\n    Red() => 1\n    Color::Blue => 2\n    \"a-b\" => 3\n    { \"a-b\": x } => x\n}\n"},
        Case{"arms_before_patterns_an_expression_would_take",
             "f(match v {\n  1 => a,\n  [x] => x,\n  -2 => b,\n  y => y\n})\n",
             "f(match v {\n    1 => a,\n    [x] => x,\n    -2 => b\n    y => y\n})\n"},
        Case{"pattern_string_is_rebuilt", "match v {\n  'a' => 1\n}\n", "match v {\n    \"a\" => 1\n}\n"},
        // A branch written without braces is read back as a block of one statement.
        Case{"branch_without_braces_over_several_lines", "if a\nwhile b { c() }\nunless v % { d }\nloop { e() }\n",
             "if a {\n    while b {\n        c()\n    }\n}\nunless v % {\n    d\n} {\n    loop {\n        e()\n    }\n}\n"},
        Case{"wide_branch_without_braces", "v = if c\n  [\"" + std::string(50, 'a') + "\", \"" + std::string(50, 'b') + "\"]\n",
             "v = if c {\n    [\n        \"" + std::string(50, 'a') + "\",\n        \"" + std::string(50, 'b') +
                 "\",\n    ]\n}\n"},
        // `sql {` begins a sql block: a head that ends in the name sql is put in parentheses.
        Case{"condition_named_sql", "if sql t\n", "if (sql) { t }\n"},
        Case{"field_named_sql_before_a_body", "while x.sql\n{ y }\n", "while (x.sql) {\n    y\n}\n"},
        Case{"iterable_named_sql", "for a in sql\n{ b }\n", "for a in (sql) {\n    b\n}\n"},
        Case{"matched_value_named_sql", "match sql\n{ _ => 1 }\n", "match (sql) {\n    _ => 1\n}\n"},
        Case{"name_ending_in_sql", "if mysql\n{ t }\n", "if mysql { t }\n"},
        // So is an import path ending in the name before its items, and a return type
        // before the body.
        Case{"import_of_sql_with_items", "import \"std.sql\" { open }\nimport \"sql\" { helper }\nimport \"std.sql\"\n",
             "import \"std.sql\" { open }\nimport \"sql\" { helper }\nimport std.sql\n"},
        Case{"return_type_named_sql", "type sql = A | B\nfn f() -> sql\n{ A() }\nfn g() -> sql\n{}\n",
             "type sql = A | B\nfn f() -> sql\n{\n    A()\n}\nfn g() -> sql\n{}\n"}));

INSTANTIATE_TEST_SUITE_P(
    Expressions, Canonical,
    ::testing::Values(
        Case{"left_chain_loses_parentheses", "x = (a - b) - c\n", "x = a - b - c\n"},
        Case{"right_operand_keeps_them", "x = a - (b - c)\n", "x = a - (b - c)\n"},
        Case{"tighter_operand", "x = (a * b) + c\ny = (a + b) * c\n", "x = a * b + c\ny = (a + b) * c\n"},
        Case{"bitwise_operands", "x = (a + b) band c\ny = a shl (b * 2)\nz = a band b band c\n",
             "x = (a + b) band c\ny = a shl (b * 2)\nz = a band b band c\n"},
        Case{"logic", "x = (a or b) and c\n", "x = (a or b) and c\n"},
        Case{"unary", "x = -(a + b)\ny = not not a\nz = - -a\nw = bnot  a\n",
             "x = -(a + b)\ny = not (not a)\nz = -(-a)\nw = bnot a\n"},
        Case{"postfix_objects", "x = (f |> g)(x)\ny = (a + b).len\nz = (fn(x) x)(1)\n",
             "x = (f |> g)(x)\ny = (a + b).len\nz = (fn(x) x)(1)\n"},
        Case{"two_stage_pipeline", "x = a|>b\n", "x = a |> b\n"},
        Case{"three_stage_pipeline", "x = a |> b |> c\n", "x = a\n    |> b\n    |> c\n"},
        Case{"ranges_and_slices", "x = 1..10\ny = a..=b\nz = s[1..]\nw = s[..=2]\nv = s[i+1..j]\n",
             "x = 1..10\ny = a..=b\nz = s[1..]\nw = s[..=2]\nv = s[i + 1..j]\n"},
        Case{"calls", "f( a , b , name : 1 )\n", "f(a, b, name: 1)\n"},
        Case{"await", "x = await  f()\n", "x = await f()\n"},
        Case{"string_forms_keep_their_source", "x = 'it\\'s'\ny = r\"a\\b\"\nz = \"\"\"\nmulti\n\"\"\"\nb = b\"\\x00\"\n",
             "x = 'it\\'s'\ny = r\"a\\b\"\nz = \"\"\"\nmulti\n\"\"\"\nb = b\"\\x00\"\n"},
        Case{"numbers", "x = 1.0\ny = 2.50\nz = 1_000.5\nw = 1_000\nd = 2.50m\n",
             "x = 1.0\ny = 2.5\nz = 1000.5\nw = 1000\nd = 2.50m\n"},
        Case{"maps_and_structs", "x = {name: 1, \"content-type\": 2, \"2nd\": 3}\ny = {}\np = Point{x: 1, y: 2}\n",
             "x = { name: 1, \"content-type\": 2, \"2nd\": 3 }\ny = {}\np = Point { x: 1, y: 2 }\n"},
        Case{"lists", "x = [ 1,2 ,3, ]\ny = []\n", "x = [1, 2, 3]\ny = []\n"},
        Case{"ai_forms", "x = ai[Int] \"n\"\ny = ai ([1, 2])\nz = ai 3 \"q\"\nw = ai \"q\" on img\nu = ai \"q\" using t\nt = ai \"q\" with s\nv = ai \"q\" -> stream\n",
             "x = ai[Int] \"n\"\ny = ai ([1, 2])\nz = ai 3 \"q\"\nw = ai \"q\" on img\nu = ai \"q\" using t\nt = ai \"q\" with s\nv = ai \"q\" -> stream\n"},
        Case{"py_and_sql", "x = py( f , 1 )\ny = sql {SELECT {a} FROM t}\n", "x = py(f, 1)\ny = sql {SELECT {a} FROM t}\n"}));

// Where the plain precedence rules would drop parentheses that the parser needs, they stay.
INSTANTIATE_TEST_SUITE_P(
    Meaning, Canonical,
    ::testing::Values(
        Case{"not_on_the_left_of_a_comparison", "x = (not a) == b\n", "x = (not a) == b\n"},
        Case{"annotation_without_a_type_is_the_any_type", "let x: \"\"\nlet y: List<> = 1\n",
             "let x: _\n\"\"\nlet y: List<_> = 1\n"},
        // The empty brackets of an `ai` are no type: the model may answer any JSON.
        Case{"ai_without_a_type_keeps_its_empty_brackets", "x = ai[] \"q\"\ny = ai[ ] 3 \"q\"\n",
             "x = ai[] \"q\"\ny = ai[] 3 \"q\"\n"},
        Case{"not_inside_a_left_comparison", "x = (a == not b) == c\n", "x = (a == not b) == c\n"},
        Case{"not_before_a_range", "x = (not a)..b\n", "x = (not a)..b\n"},
        Case{"await_on_the_left_of_or", "x = (await a) or b\n", "x = (await a) or b\n"},
        Case{"lambda_on_the_left_of_or", "x = (fn(y) y) or b\n", "x = (fn(y) y) or b\n"},
        Case{"not_at_the_end_of_a_range", "x = (a..not b) == c\n", "x = (a..not b) == c\n"},
        Case{"lambda_ending_in_a_lambda", "x = (fn(a) fn(b) b) or c\n", "x = (fn(a) fn(b) b) or c\n"},
        Case{"ai_on_the_left_of_and", "x = (ai \"p\") and b\n", "x = (ai \"p\") and b\n"},
        Case{"block_shaped_callee", "x = (if a { f } else { g })(1)\ny = (match v {\n_ => f\n}).name\n",
             "x = (if a { f } else { g })(1)\ny = (match v {\n    _ => f\n}).name\n"},
        Case{"pipeline_as_a_later_stage", "x = a |> (b |> c)\n", "x = a |> (b |> c)\n"},
        Case{"range_as_an_index", "x = s[(a..b)]\ny = s[(a or b)]\nz = s[(not a)..]\n",
             "x = s[(a..b)]\ny = s[(a or b)]\nz = s[(not a)..]\n"},
        Case{"pipeline_as_an_ai_operand", "x = ai \"p\" using (t |> u)\n", "x = ai \"p\" using (t |> u)\n"},
        Case{"ai_inside_an_ai_operand", "x = ai (ai \"q\") using t\n", "x = ai (ai \"q\") using t\n"},
        Case{"vote_count_before_a_number", "x = ai 3 (5)\n", "x = ai 3 (5)\n"},
        Case{"number_objects", "x = (1).abs()\ny = (1.5).floor()\nz = (-1).abs()\n", "x = 1.abs()\ny = 1.5.floor()\nz = (-1).abs()\n"},
        Case{"block_shaped_operands", "r = (if a { 1 } else { 2 }) + 3\n(match v {\n_ => 1\n}) + 2\n",
             "r = if a { 1 } else { 2 } + 3\nmatch v {\n    _ => 1\n} + 2\n"},
        Case{"ranges_of_ranges", "p = (a..b)..c\no = a..(b..c)\nn = 1..-3\n", "p = a..b..c\no = a..(b..c)\nn = 1..-3\n"},
        // A statement that begins with `async fn` declares a function.
        Case{"async_lambda_as_a_statement",
             "let f = if ready => async fn() 1 else => null\n{\n  (async fn() 2)\n  (async fn() 3) |> g\n}\n",
             "let f = if ready { (async fn() 1) } else { null }\n{\n    (async fn() 2)\n    (async fn() 3 |> g)\n}\n"},
        // A sql hole is read as a statement too.
        Case{"async_lambda_in_a_sql_hole",
             "let v = sql { SELECT {(async fn() 1)} }\nlet w = sql { SELECT {(async fn() 2) |> g}, {[async fn() 3]} }\n",
             "let v = sql { SELECT {(async fn() 1)} }\nlet w = sql { SELECT {(async fn() 2 |> g)}, {[async fn() 3]} }\n"},
        // A lambda with a block body ends at its brace: `or` after it leaves it unwrapped.
        Case{"async_lambda_on_the_left_of_or",
             "(async fn() {}) or b\nif c => (async fn() {\n  1\n}) or b\nlet v = sql { SELECT {(async fn() {}) or b} }\n",
             "(async fn() {} or b)\nif c {\n    (async fn() {\n        1\n    } or b)\n}\n"
             "let v = sql { SELECT {(async fn() {} or b)} }\n"},
        // Only an `if` chains an `if` after `else`: elsewhere a branch without braces begins,
        // which takes what follows.
        Case{"else_branch_that_does_not_chain",
             "let x = (if true { 1 } else unless true { 2 }) + 3\nlet y = (unless a { 1 } else if b { 2 }) + 3\n",
             "let x = if true { 1 } else { unless true { 2 } } + 3\nlet y = unless a { 1 } else { if b { 2 } } + 3\n"}));

INSTANTIATE_TEST_SUITE_P(
    Comments, Canonical,
    ::testing::Values(
        Case{"blank_lines_collapse", "a()\n\n\n\nb()\nc()\n", "a()\n\nb()\nc()\n"},
        // A binary expression stands at its operator: its comment is still the statement's.
        Case{"comment_on_the_first_line_of_an_operator_chain", "x = 1\nfoo <  # c\n    bar >=\n    baz\n",
             "x = 1\nfoo < bar >= baz  # c\n"},
        Case{"comment_on_the_last_line_after_a_block",
             "items(fn(x) { x + 1 })\n  .filter  # kept\n",
             "items(fn(x) {\n    x + 1\n}).filter  # kept\n"},
        Case{"comment_after_a_chain_that_breaks",
             "leexportist<map<stringxxxxxxxxxxxxx>=xxmap<stringxxxu*xxxxxxxxxxxxxxxxxxxx>=xxmap<stringxxxu*"
             "xxxxxxxxxxxxxxxxxxxxxxxxxxx.e#\n",
             "leexportist <  #\n    map <\n    stringxxxxxxxxxxxxx >=\n    xxmap <\n"
             "    stringxxxu * xxxxxxxxxxxxxxxxxxxx >=\n    xxmap <\n    stringxxxu * xxxxxxxxxxxxxxxxxxxxxxxxxxx.e\n"},
        // A name that ends in sql, whatever its letters, opens no sql block.
        Case{"comment_after_a_struct_named_like_sql",
             "v = \u00c9sql {a: 1, b: \"" + std::string(80, 'x') + "\"} # t\n",
             "v = \u00c9sql {  # t\n    a: 1,\n    b: \"" + std::string(80, 'x') + "\",\n}\n"},
        Case{"no_blank_line_at_the_start_or_end_of_a_block", "fn f() {\n\n  a()\n\n}\n\n\n", "fn f() {\n    a()\n}\n"},
        Case{"no_blank_line_added", "fn a() {}\nfn b() {}\n", "fn a() {}\nfn b() {}\n"},
        Case{"comment_above", "  # about b\n\n# more\n\nb()\n", "# about b\n\n# more\n\nb()\n"},
        Case{"trailing_comment", "x = 1 #note\ny = 2 ##  doc\n", "x = 1  # note\ny = 2  ##  doc\n"},
        Case{"comment_after_the_last_statement_of_a_body", "fn f() {\n  a()\n  # end\n}\nb()\n",
             "fn f() {\n    a()\n}\n# end\nb()\n"},
        Case{"comment_before_else", "if a {\n  x()\n  # before else\n} else {\n  y()\n}\n",
             "if a { x() } else {\n    # before else\n    y()\n}\n"},
        Case{"comment_in_an_empty_block", "fn f() {\n  # nothing\n}\ng()\n", "fn f() {}\n# nothing\ng()\n"},
        Case{"comment_on_the_opening_line", "fn f() { # header\n  a()\n}\n", "fn f() {\n    # header\n    a()\n}\n"},
        Case{"comments_in_a_list", "x = [1, # one\n  2, # two\n  3]\ny = 1\n", "x = [1, 2, 3]  # one\n# two\ny = 1\n"},
        Case{"comment_after_a_triple_quoted_literal", "x = \"\"\"a\nb\"\"\" + c # t\n",
             "x = \"\"\"a\nb\"\"\" + c  # t\n"},
        Case{"trailing_comment_goes_after_the_literal", "x = f(\"\"\"a\nb\"\"\", # t\n 1)\n",
             "x = f(\"\"\"a\nb\"\"\", 1)  # t\n"},
        Case{"only_comments", "#a\n\n#  b\n#\n", "# a\n#  b\n#\n"},
        // The closing line of a literal belongs to no node: a comment put after it would be
        // the next statement's when read back, and comes out there at once.
        Case{"comment_on_the_first_line_of_a_literal_over_lines", "y = -  # c\n\"\"\"a\nb\"\"\"\nz()\n",
             "y = -\"\"\"a\nb\"\"\"\n# c\nz()\n"},
        Case{"comment_after_a_literal_over_lines", "let s = \"\"\"\nabc\n\"\"\" # c\nz()\n",
             "let s = \"\"\"\nabc\n\"\"\"\n# c\nz()\n"},
        Case{"comment_inside_a_branch_without_braces", "fn f() {\n  if a and n #t\n  total\n}\n",
             "fn f() {\n    if a and n {\n        # t\n        total\n    }\n}\n"},
        Case{"pending_comment_makes_a_branch_a_block", "if a {\n  x() # why\n}\n", "if a {\n    x()  # why\n}\n"},
        // A comment on a later line of a statement over several goes where its first line
        // breaks, which the next pass keeps.
        Case{"comment_on_the_last_arm", "let v = match p {\n  Point { \"a b\", .. } => 1# c\n}\n",
             "let v = match p {  # c\n    Point { \"a b\", .. } => 1\n}\n"},
        Case{"comment_on_the_last_item_of_a_broken_list",
             "xs = [\n  " + std::string(50, 'a') + ", " + std::string(50, 'b') + ",\n  c # c\n]\n",
             "xs = [  # c\n    " + std::string(50, 'a') + ",\n    " + std::string(50, 'b') + ",\n    c,\n]\n"},
        Case{"comment_on_the_last_argument_of_a_broken_call",
             "f(g(" + std::string(50, 'a') + ", " + std::string(50, 'b') + ",\n  c) # c\n)\n",
             "f(  # c\n    g(\n        " + std::string(50, 'a') + ",\n        " + std::string(50, 'b') +
                 ",\n        c,\n    ),\n)\n"},
        Case{"comment_on_a_call_that_breaks",
             "let x = some_function_name(argument_number_one, argument_number_two, argument_number_three,\n"
             "argument_four)  # c\n",
             "let x = some_function_name(  # c\n    argument_number_one,\n    argument_number_two,\n"
             "    argument_number_three,\n    argument_four,\n)\n"},
        // Put after the first line, a comment that came after a block in the source would be
        // read back as that block's: it goes on the last line that holds more than closing
        // brackets, after the block.
        Case{"comment_in_a_chain_after_a_block",
             "r = item.map(fn(x) { x + 1 })\n  .fi # c\n  .z(" + std::string(90, 'a') + ")\n",
             "r = item.map(fn(x) {\n    x + 1\n}).fi.z(" + std::string(90, 'a') + ")  # c\n"},
        Case{"comment_on_an_argument_after_a_block",
             "f(fn(x) { x + 1 },\n  b, # c\n  " + std::string(90, 'a') + ")\n",
             "f(fn(x) {\n    x + 1\n}, b, " + std::string(90, 'a') + ")  # c\n"},
        Case{"comment_on_an_arm_after_a_branch_in_the_matched_value",
             "match if true { 1 } else { 2 } {\n  1 => a # c\n  _ => b\n}\n",
             "match if true { 1 } else { 2 } {\n    1 => a\n    _ => b  # c\n}\n"},
        Case{"comment_between_stages_after_a_branch",
             "let r = xs\n  |> map(fn(x) if x > 1 { x } else { 0 })\n  # c\n  |> sum\n",
             "let r = xs\n    |> map(fn(x) if x > 1 { x } else { 0 })\n    |> sum  # c\n"},
        // Where no line of the text is after every body, the comment goes where the next pass
        // puts it: into the first body, read back on its line.
        Case{"comment_after_a_one_statement_branch_in_a_list", "print([if true { 1 } else { 2 },\n3 # c\n])\n",
             "print([if true {\n    1  # c\n} else { 2 }, 3])\n"},
        Case{"comment_after_a_one_line_catch", "x = [try { a() } catch { b() },\n  3 # c\n]\n",
             "x = [try {\n    a()  # c\n} catch { b() }, 3]\n"},
        Case{"comment_in_an_empty_catch", "try { f() }\ncatch {  # c\n}\n", "try {\n    f()  # c\n} catch {}\n"},
        // A sql block is passed over like a literal: no comment goes into it, and one written
        // in a hole comes out after the statement.
        Case{"comment_beside_a_sql_block", "let v = sql { SELECT {if a { 1 } else { 2 }} } # note\n",
             "let v = sql { SELECT {if a { 1 } else { 2 }} }  # note\n"},
        Case{"comment_with_a_brace_beside_a_sql_block", "let v = sql { SELECT {if a { 1 } else { 2 }} } # c }\n",
             "let v = sql { SELECT {if a { 1 } else { 2 }} }  # c }\n"},
        // The parts of a statement are printed in source order, so a comment on a line of a
        // block stays there, whatever block comes after it.
        Case{"comment_in_the_left_operand", "{\n  l  # c\n} or f(if a { m })\n",
             "{\n    l  # c\n} or f(if a { m })\n"},
        Case{"comment_in_the_start_of_a_range", "x = {\n  l  # c\n}..f(if a { m })\n",
             "x = {\n    l  # c\n}..f(if a { m })\n"},
        Case{"comment_in_an_indexed_object", "x = ({\n  l  # c\n})[f(if a { m })]\n",
             "x = ({\n    l  # c\n})[f(if a { m })]\n"},
        Case{"comment_in_the_object_of_an_index_target", "f({\n  l  # c\n})[g(fn() { m })] = 1\n",
             "f({\n    l  # c\n})[g(fn() {\n    m\n})] = 1\n"},
        Case{"comment_in_a_loop_head", "for x in {\n  l  # c\n} { m }\nwhile {\n  l  # d\n} { m }\n",
             "for x in {\n    l  # c\n} {\n    m\n}\nwhile {\n    l  # d\n} {\n    m\n}\n"},
        Case{"comment_in_an_arm_before_a_guard",
             "match v {\n  1 => {\n    l  # c\n  }\n  x when f(fn() { m }) => 2\n}\n",
             "match v {\n    1 => {\n        l  # c\n    }\n    x when f(fn() {\n        m\n    }) => 2\n}\n"},
        // Nor does the closing brace of a sql block, nor that of a block in its hole.
        Case{"comment_after_a_sql_block_over_several_lines", "let v = sql {\n  SELECT 1\n}  # c\nprint(1)\n",
             "let v = sql {\n  SELECT 1\n}\n# c\nprint(1)\n"},
        Case{"comment_after_a_block_in_a_hole", "let v = sql { SELECT {map(xs, fn(q) {\nq\n})} }  # c\n",
             "let v = sql { SELECT {map(xs, fn(q) {\n    q\n})} }\n# c\n"},
        Case{"comment_after_the_brace_of_a_match_behind_a_sql_block", "match fn(y = [1,\n  # c\n]) sql {\n} {\n}\n",
             "match fn(y = [1]) sql {\n} {\n}\n# c\n"},
        Case{"comment_in_a_hole", "let v = sql { SELECT {f(a, # inside\nb)} }\nprint(1)\n",
             "let v = sql { SELECT {f(a, b)} }  # inside\nprint(1)\n"},
        Case{"comment_before_a_block_in_a_hole", "let r = [\n1, # c1\nsql { SELECT {map(xs, fn(q) {\nq\n})} }\n]\n",
             "let r = [1, sql { SELECT {map(xs, fn(q) {\n    q\n})} }]\n# c1\n"},
        Case{"comment_inside_a_broken_statement_holding_sql",
             "r = item.map(fn(x) sql { 1 })\n  .fi # c\n  .z(" + std::string(90, 'a') + ")\n",
             "r = item.map(fn(x) sql { 1 }).fi.z(  # c\n    " + std::string(90, 'a') + ",\n)\n"},
        // A string of one hole is the expression in it: the comments of the hole go with the
        // statement; one printed from its literal as written keeps them there.
        Case{"comment_in_a_string_of_one_hole", "let s = \"{x # note\n}\"\n", "let s = x  # note\n"},
        Case{"comment_in_a_triple_quoted_text_of_one_hole", "let s = \"\"\"\n  {x ## note\n  }\n  \"\"\"\nf()\n",
             "let s = x  ## note\nf()\n"},
        Case{"comment_in_a_string_of_one_hole_in_a_block", "fn f() {\n  let s = '{x # note\n}'\n  g()\n}\n",
             "fn f() {\n    let s = x  # note\n    g()\n}\n"},
        Case{"comment_in_a_block_in_a_string_of_one_hole", "let v = \"{if a { # c\n  b } else { d }}\"\n",
             "let v = if a {\n    # c\n    b\n} else { d }\n"},
        Case{"comment_in_a_string_of_one_hole_in_a_sql_hole", "let v = sql { SELECT {\"{x # c\n}\"} }\n",
             "let v = sql { SELECT {x} }  # c\n"},
        Case{"comment_in_a_string_rebuilt_from_its_parts", "let s = \"\"\"{f(\"{a # c\n}{b}\")}\"\"\"\n",
             "let s = f(\"{a}{b}\")  # c\n"},
        Case{"comments_in_strings_printed_as_written",
             "let s = \"{a # c\n}{b}\"\nlet t = \"\"\"{a}{ \"{b # d\n}\" }\"\"\"\n",
             "let s = \"{a # c\n}{b}\"\nlet t = \"\"\"{a}{ \"{b # d\n}\" }\"\"\"\n"},
        // A statement takes one comment after it; a second on its lines goes on to the next
        // statement, also out of the block it stands in.
        Case{"two_comments_of_a_statement_in_a_function",
             "fn f(x) {\n  return [\n    x, # first\n    x + 1 ## second\n  ]\n}\n",
             "fn f(x) {\n    return [x, x + 1]  # first\n}\n## second\n"},
        Case{"two_comments_of_a_statement_in_a_loop", "loop {\n  let y = [\n    x, # first\n    x + 1 ## second\n  ]\n}\n",
             "loop {\n    let y = [x, x + 1]  # first\n}\n## second\n"},
        Case{"two_comments_of_a_statement_in_unless", "unless done {\n  g(\n    x, # first\n    x ## second\n  )\n}\n",
             "unless done {\n    g(x, x)  # first\n}\n## second\n"},
        Case{"two_comments_of_a_statement_in_else", "if a { b() } else {\n  g(\n    x, # first\n    x ## second\n  )\n}\n",
             "if a { b() } else {\n    g(x, x)  # first\n}\n## second\n"},
        Case{"two_comments_of_a_statement_in_try", "try {\n  g(\n    x, # first\n    x ## second\n  )\n}\n",
             "try {\n    g(x, x)  # first\n}\n## second\n"},
        Case{"two_comments_of_a_branch_without_braces",
             "fn f() {\n  if a\n    g(\n      x, # first\n      x ## second\n    )\n}\n",
             "fn f() {\n    if a {\n        g(x, x)  # first\n    }\n}\n## second\n"},
        // Before an else branch, a then branch written without braces takes no comment: one
        // pending before it or on its lines goes on to the else branch, formatted next, or
        // after the statement.
        Case{"comment_in_a_branch_without_braces_before_else_braces", "if a\n  x # c\nelse {\n  y\n}\n",
             "if a { x } else {\n    # c\n    y\n}\n"},
        Case{"comment_before_a_branch_without_braces_before_else", "if a # c\n  x\nelse\n  y\n",
             "if a { x } else {\n    # c\n    y\n}\n"},
        Case{"comment_in_a_block_of_a_branch_without_braces_before_else",
             "if a\n  f(fn() {\n    # c\n    1\n  })\nelse\n  y\n",
             "if a {\n    f(fn() {\n        # c\n        1\n    })\n} else { y }\n"},
        // A comment on the line of `else` is the else branch's, also after a then branch
        // written without braces.
        Case{"comment_on_the_else_line", "if true => print(1) else {  # on else line\nprint(2)\n}\n",
             "if true { print(1) } else {\n    # on else line\n    print(2)\n}\n"},
        Case{"comment_on_the_else_if_line", "if a => print(1) else if b {  # on else line\n  print(2)\n}\n",
             "if a { print(1) } else if b {\n    # on else line\n    print(2)\n}\n"}));

INSTANTIATE_TEST_SUITE_P(
    Width, Canonical,
    ::testing::Values(
        Case{"exactly_100_stays", k100, k100},
        Case{"binary_chain_breaks",
             "total = first_amount_of_something_long + second_amount_of_something_long - third_amount_of_it_longer_still\n",
             "total = first_amount_of_something_long +\n    second_amount_of_something_long -\n    third_amount_of_it_longer_still\n"},
        Case{"list_breaks_with_a_comma_after_every_item",
             "xs = [\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\", \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\", \"cccccccccccccccccccccccccccc\"]\n",
             "xs = [\n    \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\n    \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",\n    "
             "\"cccccccccccccccccccccccccccc\",\n]\n"},
        Case{"call_breaks_named_last",
             "result = compute_something(first_argument_value, second_argument_value, option_name: some_value_xyzzy)\n",
             "result = compute_something(\n    first_argument_value,\n    second_argument_value,\n    option_name: "
             "some_value_xyzzy,\n)\n"},
        Case{"nested_list_breaks_at_its_own_column",
             "r = call_it(\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\", [\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\", "
             "\"ccccccccccccccccccccccccccccccccccccccccccccc\"])\n",
             "r = call_it(\n    \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\n    [\n        "
             "\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",\n        "
             "\"ccccccccccccccccccccccccccccccccccccccccccccc\",\n    ],\n)\n"},
        Case{"struct_breaks",
             "p = Person { name: \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\", email: \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\" }\n",
             "p = Person {\n    name: \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\n    email: "
             "\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",\n}\n"},
        Case{"two_stage_pipeline_breaks",
             "result = some_long_source_expression_name_here |> transform_with_a_long_function_name_too(arg1, arg2)\n",
             "result = some_long_source_expression_name_here\n    |> transform_with_a_long_function_name_too(arg1, arg2)\n"},
        Case{"long_if_forces_blocks",
             "v = if some_condition_that_is_long { first_branch_value_long_name } else { second_branch_value_name }\n",
             "v = if some_condition_that_is_long {\n    first_branch_value_long_name\n} else {\n    second_branch_value_name\n}\n"},
        Case{"bitwise_and_strings_stay_wide",
             "x = aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa band bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb band cccccccccccccccccccccc\n",
             "x = aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa band bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb band cccccccccccccccccccccc\n"}));

// A line of 100 non-ASCII letters fits; one more character breaks a list.
TEST(CanonicalWidth, CountsCharacters) {
  std::string letters;
  for (int i = 0; i < 85; ++i) letters += "\xc3\xa9";  // é
  const std::string fits = "xs = [\"" + letters + "\", 1234]\n";  // 100 characters
  EXPECT_EQ(formatted(fits), fits);
  const std::string wide = "xs = [\"" + letters + "\", 12345]\n";
  EXPECT_EQ(formatted(wide), "xs = [\n    \"" + letters + "\",\n    12345,\n]\n");
}

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The parentheses and braces of the canonical form are levels to the parser: near its
// nesting limit, a statement is printed in a form that adds none the source could do
// without, and reads back as the same tree. Well below the limit it keeps the canonical form.
TEST(CanonicalDocument, DeepProgramsReadBack) {
  const struct {
    const char* what;
    std::string source;
    std::string starts;  // how the formatted text begins
  } cases[] = {
      {"negations", "x = " + repeated("- ", 100) + "1\n", "x = - - - - "},
      {"nots", "x = " + repeated("not ", 100) + "a\n", "x = not not not "},
      {"bitwise nots", "x = " + repeated("bnot ", 100) + "a\n", "x = bnot bnot "},
      {"negated nots", "x = " + repeated("- not ", 50) + "a\n", "x = -not -not "},
      {"nots of comparisons", "x = " + repeated("not a == ", 60) + "b\n", "x = not a == not a == "},
      {"awaits", "fn f() {\n  x = " + repeated("await ", 100) + "a\n}\n", "fn f() {\n    x = await await "},
      {"negations under lambdas", "x = " + repeated("fn() ", 108) + repeated("- ", 12) + "1\n",
       "x = " + repeated("fn() ", 108) + "- - "},
      {"sums under bitwise operators", "x = " + repeated("a band b + (", 40) + "1" + repeated(")", 40) + "\n",
       "x = a band b + (a band b + ("},
      {"lambdas of maps", "x = " + repeated("fn(y) {a: ", 55) + "1" + repeated("}", 55) + "\n",
       "x = fn(y) {\n    a: fn(y) {\n"},
      {"branches without braces", "x = " + repeated("if a => ", 100) + "1\n", "x = if a => if a => "},
      {"branches without braces before else", "x = " + repeated("if a => ", 100) + "1" + repeated(" else => 2", 100) + "\n",
       "x = if a => if a => "},
      {"a then branch that would take the else", "x = " + repeated("if a => ", 70) + "if c => (if d => e) else => f\n",
       "x = " + repeated("if a => ", 70) + "if c => (if d => e) else => f"},
      {"else unless", "x = if a => 1" + repeated(" else unless b => 2", 70) + "\n", "x = if a => 1 else => unless b => 2 else => "},
      {"canonical well below the limit", "x = " + repeated("- ", 40) + "1\n", "x = -(-(-("},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(shape_of(c.source).rfind("Parse error", 0), std::string::npos) << c.what << ": " << shape_of(c.source);
    const std::string out = formatted(c.source);
    EXPECT_EQ(out.rfind(c.starts, 0), 0u) << c.what << ":\n" << out.substr(0, 300);
    const fuzz::FormatCheck check = fuzz::check_format(c.source);
    EXPECT_EQ(check.verdict, fuzz::FormatCheck::Verdict::Holds) << c.what << ": " << check.detail.substr(0, 2000);
  }
}

TEST(CanonicalDocument, EndsAndErrors) {
  EXPECT_EQ(formatted(""), "");
  EXPECT_EQ(formatted("\n\n  \n"), "");
  EXPECT_EQ(formatted("x = 1"), "x = 1\n");
  EXPECT_EQ(formatted("x = 1\n\n\n"), "x = 1\n");
  EXPECT_EQ(formatted("x = 1\r\n"), "x = 1\n");
  auto parse_error = format_source("x = (1\n");
  ASSERT_FALSE(parse_error.ok());
  EXPECT_EQ(parse_error.error().rfind("Parse error: ", 0), 0u) << parse_error.error();
  auto lex_error = format_source("x = 1 ! 2\n");
  ASSERT_FALSE(lex_error.ok());
  EXPECT_EQ(lex_error.error(), "Unexpected character '!' (use 'not' for negation) (line 1, col 8)");
}

// An error in a string's hole points at its character, as the parser reading the file for
// `vemo check` says: escapes, line breaks and indentation before it are counted as written.
TEST(CanonicalDocument, ErrorsInHolesPointAtTheCharacter) {
  const struct {
    const char* what;
    std::string source;
    const char* at;
  } cases[] = {
      {"escaped line break", "x = 1\nprint(\"x\\ny {a ++ a}\")\n", "(line 2, col 17)"},
      {"line break as written", "print(\"x\n  y {a ++ a}\")\n", "(line 2, col 9)"},
      {"second hole", "print(\"{b}\\t{a ++ a}\")\n", "(line 1, col 17)"},
      {"single quotes", "print('\\'x\\' {a ++ a}')\n", "(line 1, col 18)"},
      {"triple quotes", "print(\"\"\"\n    x \\\"\n    y {a ++ a}\n    \"\"\")\n", "(line 3, col 11)"},
      {"hole in a hole", "print(\"\"\"{f(\"x {a ++ a}\")}\"\"\")\n", "(line 1, col 20)"},
      {"character the hole's lexer refuses", "print(\"x\\ny {a ! a}\")\n", "(line 1, col 17)"},
      {"sql hole", "let v = sql {\n  SELECT {a ++ a}\n}\n", "(line 2, col 14)"},
  };
  for (const auto& c : cases) {
    auto out = format_source(c.source);
    ASSERT_FALSE(out.ok()) << c.what;
    EXPECT_EQ(out.error(), shape_of(c.source)) << c.what;
    EXPECT_NE(out.error().find(c.at), std::string::npos) << c.what << ": " << out.error();
  }
}

// The documentation generator's use: no source texts, so literals are rebuilt.
TEST(CanonicalEmptyContext, RebuildsLiterals) {
  Lexer lexer("f(a: \"t\\tq\\\"\", b: b\"\\x01z\", c: \"x\\{y}z\", d: 1.0, e: 1.5)\n");
  auto tokens = tokenize(lexer);
  ASSERT_TRUE(tokens.ok());
  auto program = parse_program(*tokens);
  ASSERT_TRUE(program.ok()) << program.error();
  FormatContext empty;
  const auto& call = std::get<ExprKind::Call>(std::get<StmtKind::Expr>(program->front().kind).expr->kind);
  std::vector<std::string> texts;
  for (const auto& [name, value] : call.named) texts.push_back(format_expr(empty, *value).str());
  EXPECT_EQ(texts, (std::vector<std::string>{"\"t\\tq\\\"\"", "b\"\\x01z\"", "\"x\\{y\\}z\"", "1.0", "1.5"}));
  EXPECT_EQ(literal_text(&empty, Literal::Float{1e20}, 0, 0), "100000000000000000000.0");
  EXPECT_EQ(literal_text(&empty, Literal::Float{1e-7}, 0, 0), "0.0000001");
  EXPECT_EQ(literal_text(&empty, Literal::Float{-0.0}, 0, 0), "-0.0");
  EXPECT_EQ(key_text("content-type"), "\"content-type\"");
  EXPECT_EQ(key_text(""), "\"\"");
  EXPECT_EQ(key_text("ünïcode_1"), "ünïcode_1");
  EXPECT_EQ(import_path_text("std.fs"), "std.fs");
  EXPECT_EQ(import_path_text("a..b"), "\"a..b\"");
  EXPECT_EQ(import_path_text(""), "\"\"");
  EXPECT_EQ(import_path_text("lib/x"), "\"lib/x\"");
  // Parts that would not read back as names keep the quotes.
  EXPECT_EQ(import_path_text("v2.x1"), "v2.x1");
  EXPECT_EQ(import_path_text("v2.1x"), "\"v2.1x\"");
  EXPECT_EQ(import_path_text("1_000.veco"), "\"1_000.veco\"");
  EXPECT_EQ(import_path_text("lib.if"), "\"lib.if\"");
}

// A key is written bare only when it lexes back as that one name (an identifier or a
// keyword, which the parser takes as a key); every other key keeps its quotes, so the
// formatted program parses to the same keys.
TEST(MapKeys, BareOnlyWhenTheyLexAsThatOneName) {
  const struct {
    const char* key;
    bool bare;
  } cases[] = {
      {"\u00b2x", false},  // ²x: a numeric character cannot lead a name
      {"\u0663", false},   // ٣: an Arabic-Indic digit alone
      {"\u00e9", true},    // é
      {"_a", true},
      {"a1", true},
      {"x\u00b2", true},
      {"sql", true},
      {"1a", false},
      {"", false},
      {"if", true},
      {"fn", true},
      {"true", true},
      {"type", true},
      {"from", true},
      {"a-b", false},
      {"a b", false},
  };
  for (const auto& c : cases) {
    const std::string key = c.key;
    const std::string text = key_text(key);
    EXPECT_EQ(text, c.bare ? key : "\"" + key + "\"") << key;
    if (text == key) {
      Lexer lexer(text);
      auto tokens = tokenize(lexer);
      ASSERT_TRUE(tokens.ok()) << key << ": " << tokens.error();
      ASSERT_EQ(tokens->size(), 2u) << key;
      if (tokens->front().kind.tag == TokenTag::Ident) EXPECT_EQ(tokens->front().kind.text, key);
      else EXPECT_FALSE(lexes_as_identifier(key)) << key << " lexed as something else than the name it is";
    }
    // A map, a struct and struct patterns with the key, as a working program writes them; a
    // shorthand field binds the key's text, which reads back as that one name only where it
    // is not a keyword.
    const std::string quoted = "\"" + key + "\"";
    const std::string source = "let m = {" + quoted + ": 1}\nlet p = Point {" + quoted + ": 2}\nprint(match m {\n  {" +
                               quoted + ": v} => v\n  Point { " + quoted + " } => 1\n  _ => 0\n})\n";
    const std::string out = formatted(source);
    EXPECT_NE(out.find("{ " + text + ": 1 }"), std::string::npos) << out;
    EXPECT_EQ(shape_of(out), shape_of(source)) << out;
    EXPECT_EQ(formatted(out), out);
  }
}

}  // namespace
}  // namespace vemo

namespace vemo {
namespace {

// Each level of a too-wide pipeline inside a too-wide call is laid out from its parent's
// two forms; without keeping the texts already made, 20 levels would take hours.
TEST(CanonicalWidth, DeepNestingIsLaidOutOnce) {
  std::string nested = "x";
  for (int i = 0; i < 20; ++i) nested = "aaaaaaaaaaaaaaaaaaaaaaaaa |> ffffffffffffffffffffffffffffff(" + nested + ")";
  const std::string source = "let v = " + nested + "\n";
  const auto start = std::chrono::steady_clock::now();
  const std::string out = formatted(source);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(out.rfind("let v = aaaaaaaaaaaaaaaaaaaaaaaaa\n    |> ffffffffffffffffffffffffffffff(\n", 0), 0u) << out;
  EXPECT_EQ(formatted(out), out);
  EXPECT_EQ(shape_of(out), shape_of(source));
}

}  // namespace
}  // namespace vemo
