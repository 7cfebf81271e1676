// Prose contracts and tools of compiled functions against the tree-walker's: the
// questions the model is asked, their verdicts, and the tool definitions it is offered.
#include <gtest/gtest.h>

#include "ai/ai_tools.h"
#include "unit/interpreter/ai/ai_harness.h"
#include "driver/runner.h"

namespace vemo {
namespace {
using namespace test;

class CompiledContracts : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedProvider::reset();
    replace_ai_provider_hooks_for_testing(&hooks_);
  }
  void TearDown() override { replace_ai_provider_hooks_for_testing(nullptr); }

  // The value's display text, or the error's text, of `source` on each engine, with
  // the provider answering `replies` in order each time; and what the provider was
  // asked.
  struct Run {
    std::string answer;
    std::vector<std::string> log;
  };
  static Run on_machine(const std::string& source, const std::vector<std::string>& replies) {
    ScriptedProvider::reset();
    for (const std::string& r : replies) ScriptedProvider::reply(r);
    auto r = run_source(source, std::nullopt);
    return {r.ok() ? display_value(r.value()) : "error: " + r.error(), ScriptedProvider::log};
  }
  static Run on_tree(const std::string& source, const std::vector<std::string>& replies) {
    ScriptedProvider::reset();
    for (const std::string& r : replies) ScriptedProvider::reply(r);
    TreeModule m;
    return {m.text(source), ScriptedProvider::log};
  }

  const AiProviderHooks hooks_ = ScriptedProvider::hooks();
};

TEST_F(CompiledContracts, ProseContractsAskAndDecideAsTheTreeWalker) {
  // Several parameters, a hidden one and a default: the precondition lists them in the
  // order of the call's scope, which both engines build alike.
  const std::string source =
      "@requires(\"the numbers are small\")\n"
      "@ensures(\"the sum is small\")\n"
      "fn add(alpha, beta, __hidden, gamma = 4, delta = \"d\") = alpha + beta + gamma\n"
      "try { add(1, 2, 3) } catch (e) { e }";
  struct Case {
    std::vector<std::string> replies;
    std::string answer;
  };
  const Case cases[] = {
      {{"true", " TRUE, it is"}, "7"},
      {{"false"}, "Precondition failed (@requires): the numbers are small"},
      {{"true", "nope"}, "Postcondition failed (@ensures): the sum is small"},
  };
  for (const Case& c : cases) {
    Run tree = on_tree(source, c.replies);
    Run vm = on_machine(source, c.replies);
    EXPECT_EQ(tree.answer, c.answer);
    EXPECT_EQ(vm.answer, c.answer);
    EXPECT_EQ(vm.log, tree.log) << c.answer;
  }
  ASSERT_GE(ScriptedProvider::log.size(), 3u);
  const std::string& asked = ScriptedProvider::log[2];
  EXPECT_NE(asked.find("  alpha: 1"), std::string::npos) << asked;
  EXPECT_NE(asked.find("  delta: d"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("__hidden"), std::string::npos) << asked;
}

TEST_F(CompiledContracts, AProviderFailureEndsTheCallWithItsText) {
  ScriptedProvider::reset();
  ScriptedProvider::replies.push_back(error_text("provider down"));
  auto r = run_source("@ensures(\"fine\")\nfn f(x) = x\ntry { f(1) } catch (e) { e }", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(display_value(r.value()), "provider down");
  // Without a usable provider a sentence always holds, and nothing is asked.
  ScriptedProvider::reset();
  ScriptedProvider::configured = false;
  auto holds = run_source("@requires(\"never\")\nfn f(x) = x\nf(5)", std::nullopt);
  ASSERT_TRUE(holds.ok()) << holds.error();
  EXPECT_EQ(display_value(holds.value()), "5");
  EXPECT_EQ(ScriptedProvider::completions, 0);
}

TEST_F(CompiledContracts, ToolsDescribeThemselvesAsTreeWalkerFunctionsDo) {
  const std::string source = "@tool(\"Looks things up\")\n@requires(limit > 0)\nfn lookup(query, limit = 3) = query\n";
  TreeModule tree;
  ASSERT_TRUE(tree.run(source).is_value());
  auto compiled = run_source(source + "lookup", std::nullopt);
  ASSERT_TRUE(compiled.ok()) << compiled.error();
  ASSERT_TRUE(compiled.value().is(Tag::VmFunction));
  auto from_tree = ai_tool_specs({{"lookup", tree.get("lookup")}});
  auto from_vm = ai_tool_specs({{"lookup", compiled.value()}});
  ASSERT_TRUE(from_tree.ok() && from_vm.ok());
  EXPECT_EQ(from_vm->at(0).description, "Looks things up");
  EXPECT_EQ(from_vm->at(0).params, (std::vector<std::string>{"query", "limit"}));
  EXPECT_EQ(ai_tool_definitions(*from_vm), ai_tool_definitions(*from_tree));
  // A compiled function without the attribute is refused as before.
  auto plain = run_source("fn plain(q) = q\nplain", std::nullopt);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(ai_tool_specs({{"plain", plain.value()}}).error(),
            "function 'plain' is used as an ai tool but has no @tool(\"...\") description");
}

}  // namespace
}  // namespace vemo
