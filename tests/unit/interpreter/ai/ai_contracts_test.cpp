// Contracts written as prose, decided through ai_call, and the retry of a function whose
// body is an ai expression when a postcondition fails.
#include "tree/contracts.h"

#include <gtest/gtest.h>

#include "ai_harness.h"

namespace vemo {
namespace {
using namespace test;

// Gives each test a fresh module and a provider that answers from a script. The script is static
// and shared by the whole process, so it is emptied before the hooks go in.
class ProseContract : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedProvider::reset();
    replace_ai_provider_hooks_for_testing(&hooks_);
  }
  // GoogleTest calls this before the fixture is destroyed, so the table is taken out while
  // `hooks_`, whose address was handed over, still exists.
  void TearDown() override { replace_ai_provider_hooks_for_testing(nullptr); }

  // Definitions last from one `text` call to the next within a test, which is how a later call can
  // use `greet` again.
  AiModule m;
  const AiProviderHooks hooks_ = ScriptedProvider::hooks();
};

// One leading underscore keeps a parameter visible to the contract and two hide it: the prompt
// lists `_a` and `x` but not `__b`. The body is evaluated as usual, 1 + 3 = 4.
TEST_F(ProseContract, HiddenBindingsStayOutOfThePrecondition) {
  ScriptedProvider::reply("true");
  EXPECT_EQ(m.text("@requires(\"small\")\nfn f(_a, __b, x) = _a + x\nf(1, 2, 3)"), "4");
  ASSERT_EQ(ScriptedProvider::log.size(), 3u);
  EXPECT_EQ(ScriptedProvider::log[1], "config");
  const std::string& sent = ScriptedProvider::log[2];
  EXPECT_TRUE(sent.starts_with("complete_with_model: - | Verify this precondition holds. Answer ONLY 'true' or "
                               "'false'.\n\nValues:\n"))
      << sent;
  EXPECT_NE(sent.find("  _a: 1"), std::string::npos);
  EXPECT_NE(sent.find("  x: 3"), std::string::npos);
  EXPECT_EQ(sent.find("__b"), std::string::npos);
  EXPECT_TRUE(sent.ends_with("\nContract: small | -")) << sent;
}

TEST_F(ProseContract, DecidedDirectly) {
  // Case and a final full stop do not matter in a "true"; "no" decides against the contract, and a
  // provider's error comes back as an error, not as false.
  ScriptedProvider::reply("TRUE.");
  ScriptedProvider::reply("no");
  ScriptedProvider::replies.push_back(error_text("down"));
  Environment& scope = m.registry();
  EXPECT_EQ(check_prose_contract(ContractKind::Ensures, "is a number", scope, Value::integer(5)).value(), true);
  EXPECT_EQ(check_prose_contract(ContractKind::Ensures, "is a number", scope, Value::integer(5)).value(), false);
  EXPECT_EQ(check_prose_contract(ContractKind::Ensures, "is a number", scope, Value::integer(5)).error(), "down");
  // Each of the three decisions logs three lines, so the last prompt is at index 8.
  EXPECT_EQ(ScriptedProvider::log[8],
            "complete_with_model: - | Verify this value satisfies the contract. Answer ONLY 'true' or "
            "'false'.\n\nValue: 5\nContract: is a number | -");
  ScriptedProvider::configured = false;
  // With no provider configured the contract counts as held. The script is used up by now, so this
  // true is not a scripted reply.
  EXPECT_EQ(check_prose_contract(ContractKind::Requires, "x", scope, Value()).value(), true);
}

TEST_F(ProseContract, AnAiBodyIsAskedAgainWithTheProseFailure) {
  ScopedEnv retries("VEMO_AI_MAX_RETRIES", "1");
  ScriptedProvider::reply("rude");      // the body
  ScriptedProvider::reply("false");     // the contract
  ScriptedProvider::reply("kind");      // the body again, with the failure
  ScriptedProvider::reply("true");      // the contract
  EXPECT_EQ(m.text("@ensures(\"is friendly\")\nfn greet(n) = ai \"Greet {n}\"\ngreet(\"Ann\")"), "kind");
  std::vector<std::string> completions;
  // The space after the colon separates the two slots: the body is logged as "complete: ", the
  // contract's question as "complete_with_model: ".
  for (const std::string& line : ScriptedProvider::log) {
    if (line.starts_with("complete: ")) completions.push_back(line);
  }
  EXPECT_EQ(completions, (std::vector<std::string>{"complete: Greet Ann",
                                                   "complete: Greet Ann\n\nPrevious attempt failed: Postcondition "
                                                   "failed (@ensures): is friendly\nPlease fix this and try again."}));
  // After the last retry the postcondition's failure stands.
  ScriptedProvider::reply("rude");
  ScriptedProvider::reply("false");
  ScriptedProvider::reply("rude");
  ScriptedProvider::reply("false");
  EXPECT_EQ(m.text("greet(\"Bo\")"), "Postcondition failed (@ensures): is friendly");
  // Four completions for each of the two calls, a body and a contract twice over. A further retry
  // would make it more than 8.
  EXPECT_EQ(ScriptedProvider::completions, 8);
}

}  // namespace
}  // namespace vemo
