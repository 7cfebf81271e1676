// The source codemods to the byte: each rewrites only its own spots and leaves every
// other character, line ends included, as written.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formatter/codemods.h"
#include "lexer/lexer.h"
#include "parser/parser.h"

namespace vemo {
namespace {

// Applies source rewriting functions to small programs and compares the outcome byte for byte. A
// table row names one function, its input and the expected state and text, and a single
// parameterised test runs them all. The tests after the table take the parts by themselves:
// failure messages, checked against what the lexer and parser report for the same text, the edit
// step with its positions, the list of migrations, and the search for lambdas written with bars.
struct Case {
  const char* name;
  CodemodResult (*apply)(std::string_view);
  std::string input;
  CodemodResult::State state;
  // Compared in every state but kFailed. An unchanged result must therefore carry empty text, not
  // a copy of the input, and failing rows leave this empty because CodemodFailures checks the
  // messages.
  std::string text;  // the new source, or the error message
};

// Lets googletest show the row's name; the sources are too long to read in a failure line.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr auto kChanged = CodemodResult::State::Changed;
constexpr auto kUnchanged = CodemodResult::State::Unchanged;
constexpr auto kFailed = CodemodResult::State::Failed;

std::vector<Case> cases() {
  return {
      {"const_none", migrate_const, "let a = 1\nprint(\"const\")\n", kUnchanged, ""},
      {"const_top_level", migrate_const, "const a = 1\n", kChanged, "let a = 1\n"},
      {"const_everywhere", migrate_const, "const a = 1\nfn f() {\n    const  b = 2 # const\n    b\n}\n", kChanged,
       "let a = 1\nfn f() {\n    let  b = 2 # const\n    b\n}\n"},
      {"const_exported_and_crlf", migrate_const, "export const a: Int = 1\r\nconst b = 2\r\n", kChanged,
       "export let a: Int = 1\r\nlet b = 2\r\n"},
      {"const_after_wide_characters", migrate_const, "let s = \"é€\"; const b = 2\n", kChanged,
       "let s = \"é€\"; let b = 2\n"},
      {"const_lex_error", migrate_const, "const a = \"open\n", kFailed, ""},

      {"lambda_one", migrate_lambda, "let f = |a, b| a + b\n", kChanged, "let f = fn(a, b) a + b\n"},
      {"lambda_two_on_a_line", migrate_lambda, "let g = |x| |y| x + y\n", kChanged, "let g = fn(x) fn(y) x + y\n"},
      {"lambda_already_new", migrate_lambda, "let h = fn(x) x + 1\nlet k = fn() 2\n", kUnchanged, ""},
      {"lambda_no_params", migrate_lambda, "let z = || 1\n", kChanged, "let z = fn() 1\n"},
      {"lambda_nested_in_call_and_block", migrate_lambda,
       "let ys = map(xs, |x| {\n    let g = |y| y * x\n    g(x)\n})\n", kChanged,
       "let ys = map(xs, fn(x) {\n    let g = fn(y) y * x\n    g(x)\n})\n"},
      {"lambda_assigned_and_returned", migrate_lambda, "f = |a| a\nfn mk() {\n    return |b| b\n}\n", kChanged,
       "f = fn(a) a\nfn mk() {\n    return fn(b) b\n}\n"},
      {"lambda_in_default", migrate_lambda, "fn run(k = |v| v) { k(1) }\n", kChanged, "fn run(k = fn(v) v) { k(1) }\n"},
      // A lambda in a hole is rewritten by the hole's own tokens, at the spots its
      // characters hold in the source, whatever form the literal has.
      {"lambda_in_string_hole", migrate_lambda, "let s = \"${(|w| w)(1)}\"\nlet f = |x| x\nlet g = |y| y\n", kChanged,
       "let s = \"${(fn(w) w)(1)}\"\nlet f = fn(x) x\nlet g = fn(y) y\n"},
      {"lambda_only_in_string_hole", migrate_lambda, "print(\"${(|w| w)(1)}\")\n", kChanged,
       "print(\"${(fn(w) w)(1)}\")\n"},
      {"lambda_in_hole_after_an_escape", migrate_lambda, "let s = \"a\\n{[1].map(|x| x)}\"\nlet hh = |a| a\n", kChanged,
       "let s = \"a\\n{[1].map(fn(x) x)}\"\nlet hh = fn(a) a\n"},
      {"lambda_in_template_hole_after_an_escape", migrate_lambda,
       "template t(xs) = \"a\\n{[1].map(|x| x)}\"\nlet hh = |a| a\n", kChanged,
       "template t(xs) = \"a\\n{[1].map(fn(x) x)}\"\nlet hh = fn(a) a\n"},
      // A string that is one hole reads as the hole's expression alone.
      {"lambda_in_single_hole_string", migrate_lambda,
       "let xs = [1]\nprint(\"{map(xs, |x| x)}\")\ntype T = A | B\nlet hh = |a| a\n", kChanged,
       "let xs = [1]\nprint(\"{map(xs, fn(x) x)}\")\ntype T = A | B\nlet hh = fn(a) a\n"},
      {"lambda_is_the_hole", migrate_lambda, "print(\"{|x| x}\")\nlet t = 'b {|| 2}'\n", kChanged,
       "print(\"{fn(x) x}\")\nlet t = 'b {fn() 2}'\n"},
      {"lambda_in_triple_quoted_text", migrate_lambda,
       "let t = \"\"\"\n    a \\t {map(xs, |x| x)}\n      {|y|\n        y}\n    \"\"\"\nlet z = |z| z\n", kChanged,
       "let t = \"\"\"\n    a \\t {map(xs, fn(x) x)}\n      {fn(y)\n        y}\n    \"\"\"\nlet z = fn(z) z\n"},
      {"lambda_in_holes_of_holes", migrate_lambda,
       "let s = \"{f(\\\"\\t{g(|x| x)}\\\", '{|y| y}')}\"\nlet t = \"\"\"\n  {f(\"{g(\\\\\"{|z| z}\\\\\")}\")}\n  \"\"\"\nlet h = |a| a\n",
       kChanged,
       "let s = \"{f(\\\"\\t{g(fn(x) x)}\\\", '{fn(y) y}')}\"\nlet t = \"\"\"\n  {f(\"{g(\\\\\"{fn(z) z}\\\\\")}\")}\n  \"\"\"\nlet h = fn(a) a\n"},
      {"lambda_in_several_holes", migrate_lambda, "let s = \"a {|x| x} b \\\" {|y| y}{ (|z| z)(1) } c\"\n", kChanged,
       "let s = \"a {fn(x) x} b \\\" {fn(y) y}{ (fn(z) z)(1) } c\"\n"},
      {"lambda_in_list_of_strings", migrate_lambda, "let l = [\"{[1].map(|x| x)}\", |y| y, \"{|w| w}\"]\n", kChanged,
       "let l = [\"{[1].map(fn(x) x)}\", fn(y) y, \"{fn(w) w}\"]\n"},
      {"lambda_in_sql_hole", migrate_lambda, "let q = sql { SELECT {map(a, |r| r)} WHERE {b} }\n", kChanged,
       "let q = sql { SELECT {map(a, fn(r) r)} WHERE {b} }\n"},
      {"lambda_in_template_directives", migrate_lambda,
       "template t(xs) = \"{for x in map(xs, |y| y)}{(|z| z)(x)}{if (|c| c)(x)}{input (|i| i)(x)}{end}{end}\"\n", kChanged,
       "template t(xs) = \"{for x in map(xs, fn(y) y)}{(fn(z) z)(x)}{if (fn(c) c)(x)}{input (fn(i) i)(x)}{end}{end}\"\n"},
      {"lambda_in_hole_of_a_default", migrate_lambda, "let f = |a = \"{(|b| b)(1)}\"| a\n", kChanged,
       "let f = fn(a = \"{(fn(b) b)(1)}\") a\n"},
      // The text of a string the parser does not split is no code.
      {"lambda_like_text_in_a_pattern_and_a_key", migrate_lambda,
       "match s { \"{|x| }\" => 1, _ => 2 }\nlet m = {\"{|k|}\": |v| v}\n", kChanged,
       "match s { \"{|x| }\" => 1, _ => 2 }\nlet m = {\"{|k|}\": fn(v) v}\n"},
      // A body that opens with a brace reads the same in both forms only as a block that is
      // the whole body, or as a map with keys.
      {"lambda_body_empty_map", migrate_lambda, "let f = || {}\nlet g = |x| {  }.len()\nlet h = |a = || {}| a\n",
       kChanged, "let f = fn() ({})\nlet g = fn(x) ({  }).len()\nlet h = fn(a = fn() ({})) a\n"},
      {"lambda_body_block_and_more", migrate_lambda,
       "let g = |x| { x } + 1\nlet h = |x| {a: 1} + {}\nlet k = |x|\n{\n    x\n}\nf(|y| {\n    y\n}\n    or z)\n", kChanged,
       "let g = fn(x) ({ x }) + 1\nlet h = fn(x) {a: 1} + {}\nlet k = fn(x)\n{\n    x\n}\nf(fn(y) ({\n    y\n})\n    or z)\n"},
      {"lambda_in_hole_crlf", migrate_lambda, "let t = \"\"\"\r\n  {|x| x}\r\n  \"\"\"\r\nlet u = |u| u\r\n", kChanged,
       "let t = \"\"\"\r\n  {fn(x) x}\r\n  \"\"\"\r\nlet u = fn(u) u\r\n"},
      {"lambda_async", migrate_lambda, "let f = async |x| x\n", kChanged, "let f = async fn(x) x\n"},
      {"lambda_after_wide_characters_crlf", migrate_lambda, "let é = [\"ü\", |a| a]\r\nlet o = 1\r\n", kChanged,
       "let é = [\"ü\", fn(a) a]\r\nlet o = 1\r\n"},
      {"lambda_leaves_comments_and_spacing", migrate_lambda, "let  f  =  |a|   a   # |old|\n", kChanged,
       "let  f  =  fn(a)   a   # |old|\n"},

      {"exports_block", migrate_exports,
       "export { add, sub }\nfn add(a, b) {\n    fn add(c) { c }\n    a + b\n}\nlet sub = 1\n", kChanged,
       "export fn add(a, b) {\n    fn add(c) { c }\n    a + b\n}\nexport let sub = 1\n"},
      {"exports_each_declaration_form", migrate_exports,
       "export {t, m, n, c, v, x}\ntype t = A | B\nlet mut m = 1\nmut n = 2\nconst c = 3\nv = 4\nx == 5\n", kChanged,
       "export type t = A | B\nexport let mut m = 1\nexport mut n = 2\nexport const c = 3\nexport v = 4\nx == 5\n"},
      {"exports_not_recognised", migrate_exports,
       "  export { f, g }\nfn  f() { 1 }\nexport fn g() { 2 }\nfn f2() { 3 }\n", kChanged,
       "fn  f() { 1 }\nexport fn g() { 2 }\nfn f2() { 3 }\n"},
      {"exports_alias_dropped_with_block", migrate_exports, "export { a as b }\nlet a = 1\n", kChanged, "let a = 1\n"},
      {"exports_empty_block_stays", migrate_exports, "export {}\nlet a = 1\n", kUnchanged, ""},
      {"exports_none", migrate_exports, "let a = 1\n", kUnchanged, ""},
      {"exports_crlf", migrate_exports, "export { a }\r\nlet a = 1\r\n", kChanged, "export let a = 1\r\n"},
      {"exports_unicode_names", migrate_exports, "export { größe }\nlet größe = 1\nlet größer = 2\n", kChanged,
       "export let größe = 1\nlet größer = 2\n"},

      {"bytes_calls", migrate_bytes, "let a = encoding.hex_decode(x)\nlet b = sock.recv()\nlet c = net.recv(s)\n",
       kChanged, "let a = encoding.hex_decode_text(x)\nlet b = sock.recv()\nlet c = net.recv_text(s)\n"},
      {"bytes_two_on_a_line", migrate_bytes, "let a = hex_decode(base64_decode(x)); net.recv(s)\n", kChanged,
       "let a = hex_decode_text(base64_decode_text(x)); net.recv_text(s)\n"},
      {"bytes_none", migrate_bytes, "recv(s)\nlet hex_decoder = 1\nprint(\"hex_decode\")\n", kUnchanged, ""},
  };
}

class Codemods : public ::testing::TestWithParam<Case> {};

TEST_P(Codemods, RewriteExactly) {
  const Case& c = GetParam();
  CodemodResult result = c.apply(c.input);
  // When a row fails unexpectedly, the text printed here is the codemod's own error message.
  EXPECT_EQ(result.state, c.state) << result.text;
  if (c.state != kFailed) EXPECT_EQ(result.text, c.text);
}

// The generator turns each row's name into a test name, so names have to be unique across all four
// groups; the prefix for the codemod keeps them apart.
INSTANTIATE_TEST_SUITE_P(Table, Codemods, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns the parser's bare message, from which the failure test builds its expectation without
// repeating the wording. The "lex: " prefix and the word parsed mark input that stopped too early
// or did not fail at all, so neither can pass for a parse error.
std::string parse_error_of(const std::string& source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return "lex: " + tokens.error();
  auto program = parse_program(*tokens);
  return program ? std::string("parsed") : program.error();
}

// Gives the lexer's message without a prefix, because the codemods are expected to put their own
// in front of it.
std::string lex_error_of(const std::string& source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  return tokens ? std::string("lexed") : tokens.error();
}

TEST(CodemodFailures, NameTheirStep) {
  const std::string unlexable = "let a = \"open\n";
  // Lexes, but the parenthesis is never closed. It holds both a lambda with bars and a const, so
  // the same text serves for the parse failure and for the rewrite that succeeds without parsing.
  const std::string unparsable = "let f = |a| (a\nconst b = 1\n";
  for (auto* apply : {migrate_const, migrate_lambda, migrate_bytes}) {
    CodemodResult r = apply(unlexable);
    EXPECT_EQ(r.state, kFailed);
    EXPECT_EQ(r.text, "lex error: " + lex_error_of(unlexable));
  }
  CodemodResult r = migrate_lambda(unparsable);
  EXPECT_EQ(r.state, kFailed);
  // Makes sure that the helper really reached the parser before its result is used as the expected
  // text below.
  EXPECT_TRUE(parse_error_of(unparsable).starts_with("Parse error: ")) << parse_error_of(unparsable);
  // The parser's message has a prefix of its own, so the full text begins "parse error: Parse
  // error: " and both parts are expected.
  EXPECT_EQ(r.text, "parse error: " + parse_error_of(unparsable));
  // Only the lambda codemod reads the tree; the others rewrite a file that does not parse.
  EXPECT_EQ(migrate_const(unparsable).text, "let f = |a| (a\nlet b = 1\n");
  // The export block has no closing brace, so it is not taken as a block and nothing changes; the
  // unclosed parenthesis after it is no failure here.
  EXPECT_EQ(migrate_exports("export { a\nlet a = (\n").state, kUnchanged);
}

// An edit is its new text, the number of characters it replaces, then line and column, both
// counted from 1. In "ab cd" the edit {"YYY", 2, 1, 4} starts at c and takes out "cd". A count of
// 0 makes it an insertion.
TEST(ApplyEdits, PositionsAndOrder) {
  EXPECT_EQ(apply_edits("abc", {}).state, kUnchanged);
  // Right to left on one line, so both land at the columns they were given.
  EXPECT_EQ(apply_edits("ab cd\nef", {{"X", 1, 1, 1}, {"YYY", 2, 1, 4}}).text, "Xb YYY\nef");
  // Equal positions keep the order they were made in: the later one ends up first.
  EXPECT_EQ(apply_edits("ab", {{"1", 0, 1, 2}, {"2", 0, 1, 2}}).text, "a21b");
  // Columns count characters, not bytes.
  EXPECT_EQ(apply_edits("é€x\n", {{"y", 1, 1, 3}}).text, "é€y\n");
  // An edit past its line or past the text is skipped, yet the result counts as changed.
  CodemodResult skipped = apply_edits("ab\ncd", {{"Z", 2, 1, 2}, {"Z", 1, 3, 1}, {"Z", 1, 0, 1}});
  EXPECT_EQ(skipped.state, kChanged);
  EXPECT_EQ(skipped.text, "ab\ncd");
  EXPECT_EQ(apply_edits("ab\n", {{"Z", 0, 2, 1}}).text, "ab\nZ");
  // Lines are split at the line feed alone, so the carriage return is an ordinary character at
  // column 2, and this edit replaces it.
  EXPECT_EQ(apply_edits("a\r\nb", {{"Z", 1, 1, 2}}).text, "aZ\nb");
}

TEST(CodemodTable, NamesOrderAndDescriptions) {
  EXPECT_EQ(migration_names(), (std::vector<std::string>{"const", "lambda", "exports", "bytes"}));
  const auto& table = codemod_table();
  // The checks below index up to 3, so a shorter table has to stop the test here. They also go by
  // position: an entry inserted before the end shifts them.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_FALSE(table[0].one_time);
  EXPECT_FALSE(table[1].one_time);
  EXPECT_TRUE(table[2].one_time);
  EXPECT_TRUE(table[3].one_time);
  EXPECT_EQ(table[0].description, "`const x = \u2026` -> `let x = \u2026` (they are identical; `let` won)");
  EXPECT_EQ(table[2].description, "the removed `export { \u2026 }` block -> the inline `export` modifier");
  // Ties the description to its function, so that swapping two entries' functions does not go
  // unnoticed for this row.
  EXPECT_EQ(table[2].apply, migrate_exports);
}

// Those in holes too, where their characters stand in the source, past the escapes.
TEST(CollectPipeLambdas, PositionsOfOldFormOnly) {
  const std::string source = "let f = |a| a\nlet g = fn(b) b\nh(1, |c| |d| c)\nlet s = \"\\t{(|e| e)(1)}\"\n";
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  ASSERT_TRUE(tokens.ok());
  auto program = parse_program(*tokens);
  ASSERT_TRUE(program.ok()) << program.error();
  auto found = collect_pipe_lambdas(*program);
  // The order in which lambdas are found is not part of the expectation, only the set of
  // positions.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 9}, {3, 6}, {3, 10}, {4, 14}}));
}

}  // namespace
}  // namespace vemo
