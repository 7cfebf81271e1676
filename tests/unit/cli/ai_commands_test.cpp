// explain, fix and test --generate against a provider table of our own: the exact prompt
// each sends, what each prints around the answer or the failure, and the exit status.
#include "ai_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../project/temp_dir.h"
#include "runtime/ai/ai_hooks.h"
#include "runtime/builtins/stdout.h"

namespace vemo {
namespace {

using test::TempDir;

// A provider that records what it is sent and answers what the test chose.
struct ScriptedProvider {
  // The two hooks are static functions with no object behind them, so what they read and record
  // sits in static members. These outlive a test, which is why SetUp resets all five.
  static inline bool configured = true;
  // When set it wins over the answer, and complete_text returns it as an error.
  static inline std::optional<std::string> failure;
  static inline std::string answer;
  static inline std::vector<std::string> prompts;
  // Runs parallel to prompts: index i in both belongs to the same call. A nullopt entry means the
  // command sent no system text.
  static inline std::vector<std::optional<std::string>> systems;

  static bool is_configured() { return configured; }
  // Records the call before it picks a result, so a test of a failing provider can still check
  // which prompt was sent.
  static Expected<std::string> complete_text(const AiProviderHooks::System& system, std::string_view prompt) {
    systems.push_back(system);
    prompts.emplace_back(prompt);
    if (failure) return error_text(*failure);
    return answer;
  }
};

// Installs the fake for one test and takes every table away after it.
class AiCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedProvider::configured = true;
    ScriptedProvider::failure.reset();
    ScriptedProvider::answer = "It adds numbers.";
    ScriptedProvider::prompts.clear();
    ScriptedProvider::systems.clear();
    table_.ai_is_configured = ScriptedProvider::is_configured;
    table_.ai_complete_text = ScriptedProvider::complete_text;
    // The table is a member of the fixture, so TearDown has to withdraw this pointer before the
    // fixture is destroyed.
    replace_ai_provider_hooks_for_testing(&table_);
  }
  void TearDown() override { replace_ai_provider_hooks_for_testing(nullptr); }

  struct Run {
    int status;
    std::string out;
    std::string err;
  };

  // Runs the command with the scratch directory as the current one.
  Run run(const std::function<int(const std::string&)>& command, const std::string& path) {
    // The current directory belongs to the whole process, so it is kept here and put back below;
    // otherwise later tests would start in the scratch directory.
    const std::string here = std::filesystem::current_path().string();
    // Commands print the path they are given, as in "== adder.vemo ==". Changing directory lets
    // tests pass a bare file name and compare the output exactly. EXPECT is used since ASSERT
    // cannot appear in a function that returns a value.
    EXPECT_EQ(::chdir(dir_.path().c_str()), 0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The command runs inside the test process; a child process would not see the table installed
    // by SetUp.
    int status = command(path);
    (void)flush_stdout();
    // Collected only after the flush above, so that text the runtime still buffers ends up in this
    // capture.
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::chdir(here.c_str()), 0);
    return {status, out, err};
  }

  // The one prompt the command sent, with no system text.
  std::string sole_prompt() const {
    // An EXPECT failure does not stop the function. The early return after it keeps index 0 from
    // being read when nothing was sent, and the empty result then fails the caller's comparison
    // too.
    EXPECT_EQ(ScriptedProvider::prompts.size(), 1u);
    if (ScriptedProvider::prompts.size() != 1) return {};
    EXPECT_EQ(ScriptedProvider::systems[0], std::nullopt);
    return ScriptedProvider::prompts[0];
  }

  // SetUp fills only the two entries the commands need here; the others keep their defaults.
  AiProviderHooks table_;
  TempDir dir_;
};

// Each oddity feeds one expectation. Nothing calls helper, yet it is not reported as dead, because
// the comment names it. The nested inner is left out of the three top-level functions, but its ai
// expression still makes the file count as using ai.
const std::string kAdder =
    "import std.fs\n"
    "# helper is named here too\n"
    "fn add(a, b) = a + b\n"
    "fn helper() = 1\n"
    "fn dead(x) {\n"
    "  fn inner() = ai \"hi\"\n"
    "  inner()\n"
    "}\n"
    "print(add(1, 2))\n";

// The number after the slash is the parameter count, so add(a, b) is add/2. The text stops where
// the outcomes part: an answer, a failure or the hint about configuration.
const std::string kAdderStructure =
    "== adder.vemo ==\n\n"
    "Structure:\n"
    "  3 function(s): add/2, helper/0, dead/1\n"
    "  imports: std.fs\n"
    "  uses ai: yes\n\n"
    "Findings:\n"
    "  - 'dead' is defined but never used\n\n";

TEST_F(AiCommand, ExplainSendsTheSourceAndTheSummaryAndPrintsTheAnswer) {
  dir_.write("adder.vemo", kAdder);
  Run r = run(cmd_explain, "adder.vemo");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The scripted answer has no newline at its end; the command adds one.
  EXPECT_EQ(r.out, kAdderStructure + "Explaining with AI...\n\nIt adds numbers.\n");
  // The source ends in a newline and the prompt adds another before the closing fence, which
  // leaves a blank line there.
  EXPECT_EQ(sole_prompt(),
            "Here is an Vemo program:\n\n```\n" + kAdder +
                "\n```\n\nStatic analysis found: 3 top-level function(s) (add/2, helper/0, dead/1); imports: [std.fs]; "
                "uses the `ai` keyword: yes; dead functions: dead.\n\nExplain in plain language what this program does "
                "and how it works. Be concise and structured: a one-line summary, then the key functions and the "
                "overall flow. If there is dead or suspicious code, call it out.");
}

// With nothing to list, the prompt drops both the parenthesised names and the dead functions
// clause. The source has no final newline, so here the closing fence follows the last line
// directly.
TEST_F(AiCommand, ExplainSummaryOfAFileWithoutFunctionsOrImports) {
  const std::string source = "let a = 1\nlet b = 2\nprint(a + b)";
  dir_.write("plain.vemo", source);
  Run r = run(cmd_explain, "plain.vemo");
  EXPECT_EQ(r.status, 0);
  // The three statements are the two lets and the print.
  EXPECT_EQ(r.out,
            "== plain.vemo ==\n\nStructure:\n  no top-level functions (3 statements)\n  uses ai: no\n\nFindings:\n"
            "  no dead code found\n\nExplaining with AI...\n\nIt adds numbers.\n");
  EXPECT_EQ(sole_prompt(),
            "Here is an Vemo program:\n\n```\n" + source +
                "\n```\n\nStatic analysis found: 0 top-level function(s); imports: []; uses the `ai` keyword: no."
                "\n\nExplain in plain language what this program does and how it works. Be concise and structured: a "
                "one-line summary, then the key functions and the overall flow. If there is dead or suspicious code, "
                "call it out.");
}

TEST_F(AiCommand, ExplainReportsAFailedCallAndStillSucceeds) {
  ScriptedProvider::failure = "OpenAI returned 401 Unauthorized: bad key";
  dir_.write("adder.vemo", kAdder);
  Run r = run(cmd_explain, "adder.vemo");
  EXPECT_EQ(r.status, 0);
  // The structure is printed before the provider is asked, so a failed call loses only the answer.
  // The error goes to standard error alone.
  EXPECT_EQ(r.out, kAdderStructure + "Explaining with AI...\n\n");
  EXPECT_EQ(r.err, "Couldn't reach the AI: OpenAI returned 401 Unauthorized: bad key\n");
}

TEST_F(AiCommand, AnUnconfiguredProviderIsNeverCalled) {
  ScriptedProvider::configured = false;
  dir_.write("adder.vemo", kAdder);
  // The program has to fail, since fix on a clean one ends before it looks for a provider. The
  // error is at column 7 because "print(" takes up the first six.
  dir_.write("broken.vemo", "print(nope)\n");
  struct Case {
    std::function<int(const std::string&)> command;
    std::string path;
    std::string out;
  };
  const std::vector<Case> cases = {
      {cmd_explain, "adder.vemo",
       kAdderStructure + "Set VEMO_API_KEY (or VEMO_AI_PROVIDER=ollama) for a plain-language explanation.\n"},
      {cmd_test_generate, "adder.vemo",
       "Set VEMO_API_KEY (or VEMO_AI_PROVIDER=ollama) and I can generate tests for you.\n"},
      {cmd_fix, "broken.vemo",
       "Found an error: Runtime error: Undefined variable 'nope' - is it defined, in scope, and spelled right? "
       "(line 1, col 7)\n\n"
       "Set VEMO_API_KEY (or VEMO_AI_PROVIDER=ollama) and I can suggest a fix.\n"},
  };
  for (const Case& c : cases) {
    Run r = run(c.command, c.path);
    EXPECT_EQ(r.status, 0) << c.path;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // Prompts pile up over the three cases, as SetUp runs once per test, so one check here covers
  // them all.
  EXPECT_TRUE(ScriptedProvider::prompts.empty());
}

TEST_F(AiCommand, TestGeneratePrintsTheAnswerAsGiven) {
  const std::string source = "fn twice(x) = x * 2\n";
  // The answer carries its own code fence to show that the command neither strips nor adds one.
  ScriptedProvider::answer = "```\nassert(twice(2) == 4)\n```";
  dir_.write("twice.vemo", source);
  Run r = run(cmd_test_generate, "twice.vemo");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "```\nassert(twice(2) == 4)\n```\n");
  EXPECT_EQ(sole_prompt(),
            "I have an Vemo programming language file with this code:\n\n```\n" + source +
                "\n```\n\nGenerate test cases for this code. Use the `assert` function to check conditions.\n"
                "Return ONLY the test code in a single code block, no explanations.\n"
                "Each test should call a function or evaluate an expression and assert the result.");
}

// A parse step ahead of the request would leave no prompt recorded, and sole_prompt would fail.
TEST_F(AiCommand, TestGenerateSendsEvenASourceThatDoesNotParse) {
  ScriptedProvider::failure = "AI request failed after 3 attempts: request failed: refused";
  dir_.write("bad.vemo", "let x = \n");
  Run r = run(cmd_test_generate, "bad.vemo");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Couldn't reach the AI: AI request failed after 3 attempts: request failed: refused\n");
  EXPECT_NE(sole_prompt().find("```\nlet x = \n\n```"), std::string::npos);
}

TEST_F(AiCommand, FixRunsTheProgramThenSendsItsError) {
  const std::string source = "fn pick(xs, i) = xs[i]\nprint(\"before\")\nprint(pick([1, 2], 5))\nprint(\"after\")\n";
  const std::string error =
      "Runtime error: index 5 is out of bounds (len 2) (line 1, col 20)\n"
      "  Call stack (most recent first):\n"
      "    1. pick (line 3, col 7)";
  ScriptedProvider::answer = "Index 5 is past the end.";
  dir_.write("pick.vemo", source);
  Run r = run(cmd_fix, "pick.vemo");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // "before" appears and "after" does not: the program really runs, and stops at its first error.
  EXPECT_EQ(r.out, "before\nFound an error: " + error +
                       "\n\nThinking it over with AI...\n\n--- here is a fix to try ---\n\nIndex 5 is past the end.\n");
  EXPECT_EQ(sole_prompt(), "I have an Vemo programming language file with this code:\n\n```\n" + source +
                               "\n```\n\nIt produces this error:\n\n" + error +
                               "\n\nExplain what's wrong and show the corrected code. Be concise.");
  // Suggestions go to the screen only.
  EXPECT_EQ(dir_.read("pick.vemo"), source);
}

TEST_F(AiCommand, FixOfACleanProgramAsksNothing) {
  dir_.write("ok.vemo", "print(\"fine\")\n");
  Run r = run(cmd_fix, "ok.vemo");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "fine\n'ok.vemo' looks clean - no errors found.\n");
  EXPECT_TRUE(ScriptedProvider::prompts.empty());
}

TEST_F(AiCommand, FixReportsAFailedCall) {
  ScriptedProvider::failure = "No API key configured. Set VEMO_API_KEY (or use --key / VEMO_AI_PROVIDER=ollama).";
  dir_.write("bad.vemo", "let x = \n");
  Run r = run(cmd_fix, "bad.vemo");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Found an error: Parse error: Unexpected token: 'EOF' (line 2, col 1)\n\nThinking it over with AI...\n");
  EXPECT_EQ(r.err, "Couldn't reach the AI: No API key configured. Set VEMO_API_KEY (or use --key / "
                   "VEMO_AI_PROVIDER=ollama).\n");
  EXPECT_NE(sole_prompt().find("It produces this error:\n\nParse error: Unexpected token: 'EOF' (line 2, col 1)\n\n"),
            std::string::npos);
}

// Imports of the program resolve against the directory fix is started in.
TEST_F(AiCommand, FixRunsImportsFromTheCurrentDirectory) {
  // The library sits in the scratch directory, which run makes the current one before the command
  // starts.
  dir_.write("lib.vemo", "export fn greet() = \"hi from lib\"\n");
  dir_.write("app.vemo", "import \"./lib\"\nprint(lib.greet())\n");
  Run r = run(cmd_fix, "app.vemo");
  EXPECT_EQ(r.out, "hi from lib\n'app.vemo' looks clean - no errors found.\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vemo
