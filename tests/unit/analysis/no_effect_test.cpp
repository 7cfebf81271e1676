// The `no-effect` finding: an expression statement that only computes a value nobody
// reads. Each row is a program and the lines that must carry the finding; the rows with
// none hold statements that do something (calls, assignments, awaits, `ai`, control flow)
// or whose value is used (the last statement of a function or a branch).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyze.h"

namespace vemo::test::no_effect {
namespace {

struct Case {
  const char* name;
  std::string source;
  std::vector<uint32_t> lines;  // where `no-effect` is reported
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<uint32_t> no_effect_lines(const std::string& source) {
  auto result = analyze_file(source, std::nullopt);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  std::vector<uint32_t> lines;
  if (!result.ok()) return lines;
  for (const Finding& f : result.value())
    if (f.code == lint::kNoEffect) lines.push_back(f.line);
  return lines;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Thrown away.
      {"second_expression_on_a_let_line", "let b = 1 2\nprint(b)\n", {1}},
      {"bare_name", "let x = 1\nx\nprint(x)\n", {2}},
      {"last_top_level_statement", "let x = 1\nprint(x)\nx + 1\n", {3}},
      {"operators_and_literals", "let x = 2\n-x\nx * 2 == 4\nnot x\n\"text\"\n[x, {a: x}]\nprint(x)\n",
       {2, 3, 4, 5, 6}},
      {"reads_of_fields_indexes_slices_and_ranges",
       "let m = {a: [1, 2]}\nm.a\nm.a[0]\nm.a[0..1]\n0..3\n\"{m.a}\"\nprint(m)\n", {2, 3, 4, 5, 6}},
      {"a_lambda_that_is_never_called", "fn(x) x + 1\nprint(1)\n", {1}},
      {"inside_a_function_before_its_value", "fn f(a) {\n  a\n  a + 1\n}\nprint(f(1))\n", {2}},
      {"last_statement_of_a_loop_body", "for i in 0..2 {\n  i * 2\n}\nwhile false {\n  1\n}\nloop {\n  break\n}\n",
       {2, 5}},
      {"inside_a_branch_before_its_value", "let v = if true {\n  0\n  1\n} else { 2 }\nprint(v)\n", {2}},
      // Doing something, or giving the value of its block.
      {"calls_and_pipelines", "let xs = [1]\nprint(xs)\nxs |> len\nlen(xs) + 1\n[print(1)]\n", {}},
      {"assignments_and_bindings", "let mut n = 0\nn = n + 1\nlet m = {a: 1}\nprint([n, m])\n", {}},
      {"await_ai_and_py", "async fn f() = 1\nawait f()\nai \"hello\"\npy(\"math.sqrt\", 4)\n", {}},
      {"control_flow_expressions",
       "let c = true\nif c { print(1) }\nmatch c {\n  _ => print(2)\n}\ntry { error(\"x\") } catch { print(3) }\n{ print(4) }\n",
       {}},
      {"a_function_or_branch_value", "fn f(a) {\n  a + 1\n}\nfn g() = 2\nprint(if f(1) > 1 { \"big\" } else { \"small\" })\nprint(g())\n",
       {}},
      {"interpolation_that_calls", "\"{print(1)}\"\n", {}},
      {"a_lambda_called_at_once", "(fn() print(1))()\n", {}},
  };
  return table;
}

class NoEffect : public ::testing::TestWithParam<Case> {};

TEST_P(NoEffect, ReportedOnTheseLinesOnly) {
  const Case& c = GetParam();
  EXPECT_EQ(no_effect_lines(c.source), c.lines) << c.source;
}

INSTANTIATE_TEST_SUITE_P(Table, NoEffect, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(NoEffect, TheMessageNamesTheTrapAndTheFindingIsAWarning) {
  auto result = analyze_file("let b = 1 2\nprint(b)\n", std::nullopt);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result.value().size(), 1u);
  const Finding& f = result.value()[0];
  EXPECT_EQ(f.message,
            "expression has no effect - its value is thrown away (two expressions on one line, as in `let b = 1 2`, "
            "are two statements)");
  EXPECT_FALSE(is_fatal_diagnostic(f.code));
}

// A long operator chain standing alone is judged without running out of stack.
TEST(NoEffect, LongOperatorChainStandingAlone) {
  std::string source = "let a = 1\na";
  for (int i = 0; i < 100000; ++i) source += " + a";
  source += "\nprint(a)\n";
  EXPECT_EQ(no_effect_lines(source), std::vector<uint32_t>{2});
}

}  // namespace
}  // namespace vemo::test::no_effect
