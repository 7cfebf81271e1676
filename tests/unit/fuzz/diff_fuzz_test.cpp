// The differential fuzzer's own parts: its comparison must report what differs and
// nothing else, and its generator must give one parseable program per seed.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "compare.h"
#include "engines.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "program_gen.h"

namespace vemo::fuzz {
namespace {

// Builds a finished run by hand, so that the comparison can be tested without starting an engine.
// A run given no error ends normally, and `refused` is left at its default, so a test about
// refusals has to set it afterwards.
EngineRun ran(std::string out, std::optional<std::string> error = std::nullopt) {
  EngineRun r;
  r.out = std::move(out);
  r.error = std::move(error);
  return r;
}

// Each row pairs a tree run with a vm run and the verdict they must get. Output counts to the last
// byte: "1\n" against "1" diverges on the newline alone. Errors count as whole texts, so a
// difference in the message, the place, a frame's name, a frame's place or the number of frames is
// enough to diverge.
TEST(DiffFuzzCompare, ReportsEveryDifferenceTheEnginesMayNotShow) {
  struct Case {
    const char* what;
    EngineRun tree, vm;
    Verdict verdict;
  } cases[] = {
      {"same output", ran("1\n2\n"), ran("1\n2\n"), Verdict::Agree},
      {"other output", ran("1\n2\n"), ran("1\n3\n"), Verdict::Diverge},
      {"missing last newline", ran("1\n"), ran("1"), Verdict::Diverge},
      {"only one fails", ran("1\n"), ran("1\n", "Runtime error: x"), Verdict::Diverge},
      {"other message", ran("", "Runtime error: x (line 1, col 2)"), ran("", "Runtime error: y (line 1, col 2)"),
       Verdict::Diverge},
      {"same error", ran("", "Runtime error: x (line 1, col 2)\n  Call stack (most recent first):\n    1. f (line 3, col 1)"),
       ran("", "Runtime error: x (line 1, col 2)\n  Call stack (most recent first):\n    1. f (line 3, col 1)"),
       Verdict::Agree},
      {"other place", ran("", "Runtime error: x (line 1, col 2)"), ran("", "Runtime error: x (line 1, col 9)"),
       Verdict::Diverge},
      {"placed on one only", ran("", "Runtime error: x"), ran("", "Runtime error: x (line 4, col 1)"), Verdict::Diverge},
      {"other call's place", ran("", "Runtime error: x (line 1, col 2)\n  Call stack (most recent first):\n    1. f (line 3, col 1)"),
       ran("", "Runtime error: x (line 1, col 2)\n  Call stack (most recent first):\n    1. f (line 3, col 4)"),
       Verdict::Diverge},
      {"other frame name", ran("", "Runtime error: x (line 1, col 2)\n  Call stack (most recent first):\n    1. h (line 3, col 1)"),
       ran("", "Runtime error: x (line 1, col 2)\n  Call stack (most recent first):\n    1. f (line 3, col 1)"),
       Verdict::Diverge},
      {"a frame missing", ran("", "Runtime error: x (line 1, col 2)\n  Call stack (most recent first):\n    1. f (line 3, col 1)"),
       ran("", "Runtime error: x (line 1, col 2)"), Verdict::Diverge},
      {"a module's error placed again at its import",
       ran("", "Runtime error: In module '/t/a.vemo': Runtime error: over (line 13, col 15)"),
       ran("", "Runtime error: In module '/t/a.vemo': Runtime error: over (line 13, col 15) (line 1, col 1)"),
       Verdict::Diverge},
      {"other parse errors", ran("", "Parse error: a (line 1, col 1)"), ran("", "Parse error: a (line 1, col 2)"),
       Verdict::Diverge},
  };
  for (const auto& c : cases) {
    Comparison got = compare_runs(c.tree, c.vm);
    EXPECT_EQ(got.verdict, c.verdict) << c.what;
    // A divergence without a detail would leave whoever reads the fuzzer's report nothing to go
    // on, so these rows must also explain themselves. The wording is left open here.
    if (c.verdict == Verdict::Diverge) {
      EXPECT_FALSE(got.detail.empty()) << c.what;
    }
  }
  Comparison lines = compare_runs(ran("a\nb\nc\n"), ran("a\nb\nd\n"));
  EXPECT_NE(lines.detail.find("output line 3"), std::string::npos) << lines.detail;
}

// The `refused` flag does not settle the verdict alone, because the error's text is looked at too.
// A stray 'break' and an invalid assignment target are skipped, while an internal error of the VM
// under the same flag is still a divergence.
TEST(DiffFuzzCompare, OnlyTheCompilersOwnRefusalsAreSkipped) {
  EngineRun refused = ran("", "Runtime error: 'break' outside of a loop");
  refused.refused = true;
  // The tree run printed "x\n" and the VM run nothing, yet the verdict is Refused: a recognised
  // refusal takes precedence over differing output.
  EXPECT_EQ(compare_runs(ran("x\n"), refused).verdict, Verdict::Refused);
  refused.error = "Invalid assignment target: Call { }";
  EXPECT_EQ(compare_runs(ran(""), refused).verdict, Verdict::Refused);
  refused.error = "VM internal error: couldn't capture 'x'";
  EXPECT_EQ(compare_runs(ran(""), refused).verdict, Verdict::Diverge);
}

TEST(DiffFuzzEngines, BothEnginesRunInProcessWithTheirOutputCaptured) {
  // The first bad index is caught and printed as a bare message, so it belongs to the output. The
  // second one is not caught and ends the program, so it appears in `error` with the "Runtime
  // error: " prefix and a place.
  const std::string program = "print(\"a\")\nlet xs = [1, 2]\nprint(try { xs[5] } catch (e) { e })\nprint(xs[-9])\n";
  EngineRun tree = run_on_tree(program);
  EngineRun vm = run_on_vm(program);
  EXPECT_EQ(tree.out, "a\nindex 5 is out of bounds (len 2)\n");
  EXPECT_EQ(vm.out, tree.out);
  // Both errors must exist before either is dereferenced below, hence an ASSERT and not an EXPECT.
  ASSERT_TRUE(tree.error && vm.error);
  // Column 9 is the opening bracket: `print(` takes columns 1 to 6 and `xs` takes 7 and 8.
  EXPECT_EQ(*tree.error, "Runtime error: index -9 is out of bounds (len 2) (line 4, col 9)");
  EXPECT_EQ(compare_runs(tree, vm).verdict, Verdict::Agree);
  // A deliberately divergent pair of real runs is reported.
  EngineRun other = run_on_vm("print(\"a\")\nprint(\"b\")\n");
  Comparison c = compare_runs(tree, other);
  EXPECT_EQ(c.verdict, Verdict::Diverge);
  EXPECT_NE(c.detail.find("output line 2"), std::string::npos) << c.detail;
}

// Empty output is what shows that the refusal came before execution: `print(1)` stands outside the
// faulty function and would have run. The division by zero comes up while running, so the "1"
// printed before it is kept and the flag stays false.
TEST(DiffFuzzEngines, ACompilerRefusalIsToldFromARuntimeError) {
  EngineRun vm = run_on_vm("fn f() { break }\nprint(1)\n");
  EXPECT_TRUE(vm.refused);
  EXPECT_EQ(vm.out, "");
  EngineRun fails = run_on_vm("print(1)\nprint(1 / 0)\n");
  EXPECT_FALSE(fails.refused);
  EXPECT_EQ(fails.out, "1\n");
}

// A reported seed can be replayed only if it alone decides the program. The unequal pair guards
// against a generator that ignores its seed.
TEST(DiffFuzzGenerator, ASeedGivesOneProgramThatParses) {
  EXPECT_EQ(generate_program(7), generate_program(7));
  EXPECT_NE(generate_program(7), generate_program(8));
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    std::string program = generate_program(seed);
    Lexer lexer(program);
    auto tokens = tokenize(lexer);
    // Stops at the first bad seed, since the parser below needs the token list that a failed lexer
    // run does not have.
    ASSERT_TRUE(tokens.ok()) << "seed " << seed << ": " << tokens.error();
    auto parsed = parse_program(tokens.value());
    ASSERT_TRUE(parsed.ok()) << "seed " << seed << ": " << parsed.error();
  }
}


// A variable grown inside a loop that runs over it multiplies its length at each pass of
// an outer loop: a program that printed the same on both engines ran for minutes.
TEST(DiffFuzzGenerator, NoLoopGrowsWhatItRunsOver) {
  // Captures the loop's indentation and the variable it runs over. Only a bare name before the
  // brace matches: `for x in xs {` gives "xs", while a loop over a call such as `range(3)` is
  // passed over.
  const std::regex header(R"(^(\s*)(?:let \w+ = )?for .* in ([A-Za-z_]\w*) \{$)");
  // This seed lies beyond the range added below, so it is listed by hand.
  std::vector<uint64_t> seeds = {778501};
  for (uint64_t seed = 1; seed <= 3000; ++seed) seeds.push_back(seed);
  for (uint64_t seed : seeds) {
    std::istringstream in(generate_program(seed));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch m;
      if (!std::regex_match(lines[i], m, header)) continue;
      const std::string indent = m[1], name = m[2];
      // Looks for an assignment that makes the variable longer from itself: `xs = xs + ...`, `xs =
      // push(xs, ...` or `xs = insert(xs, ...`. The name holds only word characters, so it can go
      // into the pattern without escaping.
      const std::regex grows("^\\s*" + name + " = (?:" + name + " \\+|push\\(" + name + ",|insert\\(" + name + ",)");
      // The body ends at the first line that is the loop's own indentation and a closing brace.
      // Blocks nested inside close further in and do not end the scan, which therefore relies on
      // the generator's regular indentation.
      for (size_t j = i + 1; j < lines.size() && lines[j] != indent + "}"; ++j)
        EXPECT_FALSE(std::regex_search(lines[j], grows)) << "seed " << seed << " line " << j + 1 << ": " << lines[j];
    }
  }
}

}  // namespace
}  // namespace vemo::fuzz
