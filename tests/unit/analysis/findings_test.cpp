// The findings of the analysis for small programs: each lint code where it fires and
// where a near miss must stay silent, with the exact texts and their order.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "finding_lines.h"

namespace vemo::test {
namespace {

// One row of the table: a whole program and what the analysis must say about it. It is a plain
// aggregate, so rows fill it with braces in the order name, source, findings, and reordering the
// fields would break them.
struct Case {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores; GoogleTest refuses to register a duplicate or a name with
  // other characters.
  const char* name;
  std::string source;
  // The complete list, not a sample, and empty when the program must stay silent. A finding of
  // some other code fails the row too, which is why unreachable_once_per_list also lists the
  // unused 'x' and 'y'.
  std::vector<std::string> findings;  // "<line>: <code>: <message>"
};

// GoogleTest finds this through the namespace of Case when it prints a parameter. Without it, a
// failing row would be shown as raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Starts with the quote and the two parentheses that close `secret(os.env("` in the text built by
// credential().
const std::string kCredentialTail = "\")) so it can't leak into logs, prompts, or output";
// Builds the expected text for one credential read, with the variable's name in it twice.
// credential("2", "SECRET") gives `2: unwrapped-credential: os.env("SECRET") reads a credential
// but is not wrapped - use secret(os.env("SECRET")) so it can't leak into logs, prompts, or
// output`. The line is passed as a string because it is joined in front as text.
std::string credential(const std::string& line, const std::string& name) {
  return line + ": unwrapped-credential: os.env(\"" + name + "\") reads a credential but is not wrapped - use "
         "secret(os.env(\"" + name + kCredentialTail;
}
// Holds no line number and names no variable, so the concatenation row and the template row share
// it and put their own "4: " or "2: " in front. The `{input ...}` is literal message text, not a
// placeholder to fill in.
const std::string kPrompt =
    "untrusted-in-prompt: untrusted value rendered into prompt text unescaped - use a template with {input ...} so "
    "the model treats it as data, not instructions";

// Rows are grouped by lint code, with near misses beside the rows that fire. A new row about an
// unused top-level name needs a top-level statement such as `print(2)`:
// no_top_level_code_no_unused_report shows that `let x = 1` and `fn f() = 2` alone are silent,
// while an unused import is reported even then. For credentials, "SECRET" fires as a bare word,
// but "KEY" and "MONKEY" don't, nor does a name held in a variable.
const std::vector<Case>& cases() {
  // Built once, on the first call. Some expectations hang on small counts. 'abcxy' is two letters
  // away from 'abcde' and gets no suggestion, while the longer 'cuonterx', with one swapped pair
  // and one extra letter, still gets 'counter'. In `fn f(a, b = 1, c)` the default before a
  // required parameter gives no slack, so f(1, 2) needs at least 3. In `1 |> add()` the piped
  // value counts as one argument, so `add(2)` after the pipe reaches the two that `add` takes.
  static const std::vector<Case> table = {
      {"empty_source", "", {}},
      {"clean_program", "let x = 1\nprint(x)\n", {}},
      // unused-variable and unused-function: top level and local.
      {"unused_top_level_let_with_top_level_code", "let x = 1\nprint(2)\n",
       {"1: unused-variable: 'x' is assigned but never used"}},
      {"no_top_level_code_no_unused_report", "let x = 1\nfn f() = 2\n", {}},
      {"underscore_names_are_exempt", "let _x = 1\nfn _f() = 2\nprint(1)\n", {}},
      {"main_is_reported_like_any_function", "fn main() = 1\nprint(2)\n",
       {"1: unused-function: function 'main' is defined but never used"}},
      {"first_top_level_definition_counts", "let x = 1\nlet x = 2\nprint(3)\n",
       {"1: unused-variable: 'x' is assigned but never used"}},
      {"exported_names_are_used", "export let x = 1\nexport fn f() = 2\nprint(3)\n", {}},
      {"local_unused_reported_at_its_line", "fn f() {\n  let a = 1\n  2\n}\nprint(f())\n",
       {"2: unused-variable: 'a' is assigned but never used"}},
      {"local_declared_twice_reports_the_second", "fn f() {\n  let a = 1\n  let a = 2\n  3\n}\nprint(f())\n",
       {"3: unused-variable: 'a' is assigned but never used"}},
      {"nested_unused_function", "fn f() {\n  fn g() = 1\n  2\n}\nprint(f())\n",
       {"2: unused-function: function 'g' is defined but never used"}},
      // unused-param.
      {"unused_param", "fn f(a, b) = a\nprint(f(1, 2))\n", {"1: unused-param: parameter 'b' is never used"}},
      {"underscore_param_is_exempt", "fn f(_a) = 1\nprint(f(1))\n", {}},
      {"tool_params_are_exempt", "@tool(\"adds\")\nfn f(a) = 1\nprint(f(1))\n", {}},
      {"default_may_read_an_earlier_parameter", "fn f(a, b = a) = [a, b]\nprint(f(1))\n", {}},
      {"default_may_read_a_later_parameter", "fn f(a = b, b = 3) = [a, b]\nprint(f())\n", {}},
      // unused-import.
      {"unused_module_import_without_top_level_code", "import std.json\n",
       {"1: unused-import: import 'std.json' is never used"}},
      {"unused_named_import_with_alias", "import std.fs { read as r }\n",
       {"1: unused-import: imported 'r' from 'std.fs' is never used"}},
      {"used_import", "import std.json\nprint(json.stringify(1))\n", {}},
      // unreachable-code.
      {"unreachable_after_return", "fn f() {\n  return 1\n  print(2)\n  print(3)\n}\nprint(f())\n",
       {"3: unreachable-code: unreachable code after 'return'"}},
      {"unreachable_once_per_list", "for i in 0..2 {\n  break\n  x = 1\n  continue\n  y = 2\n}\n",
       {"3: unreachable-code: unreachable code after 'break'", "3: unused-variable: 'x' is assigned but never used",
        "5: unused-variable: 'y' is assigned but never used"}},
      {"return_in_a_branch_is_no_jump_of_the_list", "fn f(a) {\n  if a { return 1 }\n  2\n}\nprint(f(1))\n", {}},
      // undefined-variable, with the did-you-mean rule.
      {"undefined_with_suggestion", "prnt(1)\n", {"1: undefined-variable: 'prnt' is not defined - did you mean 'print'?"}},
      {"undefined_without_suggestion", "print(zzzz)\n", {"1: undefined-variable: 'zzzz' is not defined"}},
      {"short_names_accept_distance_one_only", "let abcde = 1\nprint(abcxy)\nprint(abcde)\n",
       {"2: undefined-variable: 'abcxy' is not defined"}},
      {"longer_names_accept_distance_two", "let counter = 1\nprint(cuonterx)\nprint(counter)\n",
       {"2: undefined-variable: 'cuonterx' is not defined - did you mean 'counter'?"}},
      {"local_suggested", "fn f() {\n  let total = 1\n  totl\n}\nprint(f())\n",
       {"2: unused-variable: 'total' is assigned but never used",
        "3: undefined-variable: 'totl' is not defined - did you mean 'total'?"}},
      {"block_local_unknown_after_block", "fn f() {\n  { let inner = 1\n inner }\n  inner\n}\nprint(f())\n",
       {"4: undefined-variable: 'inner' is not defined"}},
      {"types_and_imports_in_blocks_bind_there",
       "fn f() {\n  type T = Red | Blue\n  import std.string { upper as up }\n  import std.string as s\n"
       "  [Red, __type__T, up(\"a\"), s.lower(\"B\")]\n}\nprint(f())\nprint(Red)\n",
       {"8: undefined-variable: 'Red' is not defined"}},
      // `export import` binds its module as `import` does, wherever it stands.
      {"export_import_in_functions_binds_there",
       "fn f() {\n  export import \"./other.vemo\"\n  other.a\n}\nasync fn g() {\n  export import \"./lib/more.vemo\"\n"
       "  more.b\n}\nprint([f(), g(), other])\n",
       {"9: undefined-variable: 'other' is not defined"}},
      {"hidden_type_bindings_are_known", "type P = P { x: Int }\nprint(__type__P)\nprint(__variant_fields__P)\n",
       {}},
      {"undefined_in_a_triple_quoted_template", "template t() = \"\"\"\n  Hi\n  {missing}\n  \"\"\"\nprint(t())\n",
       {"3: undefined-variable: 'missing' is not defined"}},
      // use-before-definition.
      {"use_before_definition", "print(x)\nlet x = 1\n",
       {"1: use-before-definition: 'x' is used before it is defined (defined on line 2)"}},
      {"self_reference_on_its_own_line", "let x = x + 1\n",
       {"1: use-before-definition: 'x' is used before it is defined (defined on line 1)"}},
      {"later_definition_read_in_function_or_branch",
       "fn f() = x\nif true { print(x) }\nlet x = 1\nprint(f())\n", {}},
      // arity-mismatch.
      {"too_many_arguments_named_count_too", "fn f(a, b) = a + b\nprint(f(1, b: 2, c: 3))\n",
       {"2: arity-mismatch: 'f' takes at most 2 argument(s), got 3"}},
      {"too_few_arguments", "fn f(a, b = 1, c) = a\nprint(f(1, 2))\n",
       {"1: unused-param: parameter 'b' is never used", "1: unused-param: parameter 'c' is never used",
        "2: arity-mismatch: 'f' needs at least 3 argument(s), got 2"}},
      {"builtin_too_many", "print(len([1], 2))\n", {"1: arity-mismatch: 'len' takes at most 1 argument(s), got 2"}},
      {"builtin_too_few_is_not_reported", "print(len())\n", {}},
      {"written_callee_is_not_checked", "fn f(a) = a\nf = fn(a, b) a\nprint(f(1, 2))\n", {}},
      {"locally_hidden_callee_is_not_checked", "fn f(a) = a\nfn g(f) = f(1, 2)\nprint(g(f))\n", {}},
      // A call of a name bound as a value calls that value, not the variant, builtin or
      // function of the same name.
      {"callee_bound_as_a_value_is_not_checked",
       "let Some = fn(x, y) x\nprint(Some(1, 2))\nimport std.math { pow as len }\nprint(len(2, 3))\n"
       "fn f(a) = a\nlet f = fn(a, b) a\nprint(f(1, 2))\n",
       {"1: shadows-builtin: this binding 'Some' shadows the builtin of the same name - any 'Some(...)' call in "
        "this file hits it rather than the builtin. Deliberate for a package whose API is named this way; if any "
        "call here meant the builtin, reach it as `core.Some`"}},
      {"piped_call", "fn add(a, b) = a + b\nprint(1 |> add())\nprint(1 |> add(2))\n",
       {"2: arity-mismatch: 'add' takes 2..2 argument(s), piped call passes 1"}},
      // field-type-mismatch.
      {"struct_literal_field_type", "type P = P { x: Int }\nprint(P {\n  x: \"one\"\n})\n",
       {"3: field-type-mismatch: field `x` of `P` expects Int, got string"}},
      {"constructor_field_type", "type P = P { x: Int, y: Float }\nprint(P(1, \"y\"))\n",
       {"2: field-type-mismatch: field `y` of `P` expects Float, got string"}},
      {"non_literal_and_null_fields_are_not_checked", "type P = P { x: Int }\nlet s = \"a\"\nprint(P { x: s })\nprint(P(null))\n",
       {}},
      {"variants_fit_a_field_of_their_type",
       "type Shape = Circle { r: Float } | Rect { w: Float, h: Float }\ntype Holder = Holder { s: Shape }\n"
       "print([Holder(Circle(1.0)), Holder { s: Rect(1.0, 2.0) }, Holder(1)])\n",
       {}},
      {"option_and_result_fields", "type O = O { o: Option<Int>, r: Result<Int, String> }\n"
       "print([O(None, Ok(1)), O(Some(2), Err(\"e\")), O(\"x\", 1)])\n",
       {"2: field-type-mismatch: field `o` of `O` expects Option<Int>, got string"}},
      {"result_and_other_generic_fields_take_any_value",
       "type R = R { r: Result<Int, String>, s: Set<Int> }\n"
       "print([R(\"x\", \"y\"), R { r: 1.5, s: true }, R(Err(5), 1)])\n",
       {}},
      {"variant_declared_twice_has_no_fields", "type P = P { x: Int }\nfn f() {\n  type Q = P { x: String }\n  1\n}\nprint([P(\"a\"), f()])\n",
       {}},
      // non-exhaustive-match.
      {"match_misses_a_variant",
       "type C = Red | Green | Blue\nprint(match Red {\n  Red => 1\n  Green => 2\n})\n",
       {"2: non-exhaustive-match: match over C does not cover: Blue"}},
      {"match_with_wildcard", "type C = Red | Green | Blue\nprint(match Red {\n  Red => 1\n  _ => 2\n})\n", {}},
      {"guarded_arm_covers_nothing",
       "type C = Red | Green\nlet c = Red\nprint(match c {\n  Red => 1\n  Green when c == Green => 2\n})\n",
       {"3: non-exhaustive-match: match over C does not cover: Green"}},
      {"builtin_variants_are_not_checked", "print(match Some(1) {\n  Some(x) => x\n})\n", {}},
      // shadows-builtin.
      {"top_level_function_shadows_a_called_builtin", "fn len(_x) = 1\nprint(len(2))\n",
       {"1: shadows-builtin: this function 'len' shadows the builtin of the same name - any 'len(...)' call in this "
        "file hits it rather than the builtin. Deliberate for a package whose API is named this way; if any call "
        "here meant the builtin, reach it as `core.len`"}},
      {"shadowing_without_a_call_is_silent", "let len = 1\nprint(len)\n", {}},
      {"import_shadows_a_called_builtin", "import \"./print\"\nprint(1)\n",
       {"1: shadows-builtin: import './print' binds 'print', shadowing the builtin of the same name - 'print(...)' "
        "calls here hit the module; use `import ./print as pri` or reach the builtin as `core.print`"}},
      // A path holding "/" binds the stem of its last name here, whatever the loader binds.
      {"package_path_import_shadows_a_called_builtin", "import \"team/print\"\nimport \"team/print\"\nprint(1)\n",
       {"1: shadows-builtin: import 'team/print' binds 'print', shadowing the builtin of the same name - 'print(...)' "
        "calls here hit the module; use `import team/print as pri` or reach the builtin as `core.print`",
        "2: shadows-builtin: import 'team/print' binds 'print', shadowing the builtin of the same name - 'print(...)' "
        "calls here hit the module; use `import team/print as pri` or reach the builtin as `core.print`"}},
      {"package_path_import_binds_its_last_name", "import \"team/tool.x\"\nimport \"team/len\"\nprint(tool.run())\n",
       {"2: unused-import: import 'team/len' is never used"}},
      {"parameter_shadows_a_called_builtin", "fn f(len) = len\nprint([f(1), len([])])\n",
       {"1: shadows-builtin: parameter 'len' shadows the builtin of the same name - 'len' calls here hit the local; "
        "reach the builtin as `core.len`"}},
      // unwrapped-credential.
      {"credential_read", "import std.os\nlet k = os.env(\"openai_api_key\")\nprint(k)\n",
       {credential("2", "openai_api_key")}},
      {"credential_suffixes_and_words",
       "import std.os\nprint([os.env(\"GH_TOKEN\"), os.env(\"DB_PASSWORD_FILE\"), os.env(\"SECRET\")])\n",
       {credential("2", "DB_PASSWORD_FILE"), credential("2", "GH_TOKEN"), credential("2", "SECRET")}},
      {"credential_near_misses",
       "import std.os\nlet name = \"A_KEY\"\nprint([os.env(\"MONKEY\"), os.env(\"KEY\"), os.env(name), \"A_KEY\" |> os.env()])\n",
       {}},
      {"wrapped_credential", "import std.os\nprint(secret(os.env(\"API_KEY\")))\n", {}},
      // untrusted-in-prompt.
      {"untrusted_concatenated_into_prompt", "@untrusted\nlet q = \"x\"\nlet p = q + \"!\"\nprint(ai \"Answer: \" + p)\n",
       {"4: " + kPrompt}},
      {"untrusted_as_input_part", "template ask(@untrusted q) = \"Answer {input q}\"\nprint(ask(1))\n", {}},
      {"untrusted_read_only_in_a_block", "@untrusted\nlet q = \"x\"\nlet p = { q }\nprint(ai p)\n", {}},
      {"untrusted_parameter_in_template_function",
       "template ask(@untrusted q) = \"Answer\n{q}\"\nprint(ask(\"x\"))\n", {"2: " + kPrompt}},
      // deprecated-syntax.
      {"const_is_deprecated", "const x = 1\nprint(x)\n",
       {"1: deprecated-syntax: `const` is deprecated - it is identical to `let` (both are immutable); use `let` (run "
        "`vemo fmt` to migrate)"}},
      {"pipe_lambda_is_deprecated", "print(map([1], |x| x))\nprint(map([1], fn(x) x))\n",
       {"1: deprecated-syntax: the `|params| body` lambda form is deprecated - write it as `fn(params) body` (run "
        "`vemo fmt` to migrate)"}},
      // implicit-global-write.
      {"assignment_in_function_reaches_top_level", "let mut n = 0\nfn f() {\n  n = 1\n}\nf()\nprint(n)\n",
       {"3: implicit-global-write: assignment reaches the top-level binding 'n' - shadow it locally (let n = ...) or "
        "write at the top level if intended"}},
      {"destructuring_assignment_reaches_top_level",
       "let mut a = 0\nfn f() {\n  (a, b) = [1, 2]\n  b\n}\nprint([f(), a])\n",
       {"3: implicit-global-write: assignment reaches the top-level binding 'a' - shadow it locally (let (a, b) = ...) "
        "or write at the top level if intended"}},
      {"top_level_assignment_is_no_global_write", "let mut n = 0\nn = 1\nprint(n)\n", {}},
      {"builtin_name_assigned_in_function_is_a_local", "fn f() {\n  len = 1\n  len\n}\nprint(f())\n", {}},
      // A value computed and thrown away is no finding: no code says so.
      {"bare_expression_statements", "let x = 1\nx + 1\nx\n[x, \"t\"]\nlet b = 1 2\nfor i in [b] {\n  i\n}\n", {}},
      // Order: line, then code, then message.
      {"findings_sorted_by_line_and_code", "print(1)\nfn f(a) {\n  let u = 1\n  g(1)\n}\nlet y = zz\n",
       {"2: unused-function: function 'f' is defined but never used", "2: unused-param: parameter 'a' is never used",
        "3: unused-variable: 'u' is assigned but never used", "4: undefined-variable: 'g' is not defined - did you mean 'a'?",
        "6: undefined-variable: 'zz' is not defined", "6: unused-variable: 'y' is assigned but never used"}},
  };
  // The table is a function-local static, so the returned reference stays valid after the call.
  return table;
}

// An empty fixture: it only gives the test GetParam(), and GoogleTest makes a fresh object for
// each row, so rows share no state through it.
class Findings : public ::testing::TestWithParam<Case> {};

// Runs once per row. Neither a base nor a file directory is passed, so imports are not resolved
// and rows may name modules such as "./other.vemo" without such a file on disk.
TEST_P(Findings, ExactTextsInOrder) {
  const Case& c = GetParam();
  // Compares count, order and exact text. A program that the lexer or parser rejects comes back as
  // a single "failed: ..." line, so a row with a syntax slip fails even if it expects no findings.
  EXPECT_EQ(finding_lines(c.source), c.findings);
}

// The lambda names tests after their rows, as in Table/Findings.ExactTextsInOrder/clean_program.
// Without it they would be numbered by position, and inserting a row would rename those after it.
INSTANTIATE_TEST_SUITE_P(Table, Findings, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Calls analyze_file directly because finding_lines would fold the error into a "failed: " line,
// and the test is about the bare text of the error.
TEST(Analysis, FailsWithTheFrontEndsText) {
  // The string literal is never closed, so the error comes from the lexer, before there is
  // anything to parse.
  auto lexed = analyze_file("print(\"open\n", std::nullopt);
  // Stops the test here if the analysis succeeds, since there would be no error to read below.
  ASSERT_FALSE(lexed.ok());
  // With a start position of 0, rfind can match only at the very beginning, so npos means that the
  // text doesn't start with the parser's prefix. The same words later in the text would not fail
  // this check.
  EXPECT_EQ(lexed.error().rfind("Parse error: ", 0), std::string::npos);
  // The value is missing, which is an error for the parser rather than the lexer.
  auto parsed = analyze_file("let x = \n", std::nullopt);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "Parse error: Unexpected token: 'EOF' (line 2, col 1)");
}

TEST(Analysis, FatalCodesAreExactlySix) {
  // The code is streamed into the message because the loop's checks share one source line; EXPECT
  // lets the loop go on after a failure, so one run shows each code that is wrong.
  for (const char* code : {"arity-mismatch", "unknown-member", "unresolved-import", "undefined-variable",
                           "field-type-mismatch", "use-before-definition"})
    EXPECT_TRUE(is_fatal_diagnostic(code)) << code;
  // Besides two codes that aren't fatal, these are near misses: the empty string, "undefined" as a
  // mere prefix of undefined-variable, and a fatal code with a trailing space. They fail if the
  // lookup matches prefixes or trims its input.
  for (const char* code : {"shadows-builtin", "unreachable-code", "", "undefined", "arity-mismatch "})
    EXPECT_FALSE(is_fatal_diagnostic(code)) << code;
}

// Sorting must not drop equal findings: two that agree in message, code and line both stay.
TEST(Analysis, SameMessageTwiceStaysTwice) {
  // The fields are message, code, line. The finding on the lowest line has the message that sorts
  // last, so ordering by message alone would put "a" first and be caught.
  std::vector<Finding> findings = {{"b", lint::kUnusedVariable, 3}, {"a", lint::kArityMismatch, 3},
                                   {"z", lint::kUnusedImport, 2},   {"b", lint::kUnusedVariable, 3}};
  sort_findings(findings);
  // The parentheses around the expected vector are needed: the preprocessor doesn't treat braces
  // as grouping, so the commas inside would split the macro's arguments.
  EXPECT_EQ(findings, (std::vector<Finding>{{"z", lint::kUnusedImport, 2},
                                            {"a", lint::kArityMismatch, 3},
                                            {"b", lint::kUnusedVariable, 3},
                                            {"b", lint::kUnusedVariable, 3}}));
}

// Operator chains nest as deep as they are long; the walk must not run out of stack.
TEST(Analysis, LongOperatorChain) {
  // `a` is defined and read at the top level, so the program has nothing to report however long
  // the chain gets.
  std::string source = "let a = 1\nprint(a";
  // Gives 100001 operands in one expression. Any step that recurses once per operator would go
  // about 100000 calls deep, and running out of stack would end the whole test process, not just
  // fail this test.
  for (int i = 0; i < 100000; ++i) source += " + a";
  source += ")\n";
  // The empty list also shows that lexing and parsing got through the chain, since a failure there
  // would appear as a "failed: ..." line. The type is spelled out because a bare `{}` can't be
  // deduced by EXPECT_EQ.
  EXPECT_EQ(finding_lines(source), std::vector<std::string>{});
}

}  // namespace
}  // namespace vemo::test
