// llm.chat with a provider: what reaches ai_call, and how its failures read.
#include "llm/llm_module.h"

#include <gtest/gtest.h>

#include "harness/std_module.h"
#include "runtime/ai/ai_hooks.h"
#include "runtime/caps.h"
#include "runtime/thread_state.h"
#include "support/env.h"

namespace vemo {
namespace {

// A scripted provider that records what reaches it. Its state is static because the hook lambdas
// capture nothing, so it outlasts each test and the fixture has to reset it.
struct Provider {
  static inline std::vector<std::string> calls;
  static inline std::optional<std::string> failure;
  static inline bool configured = true;
  static inline std::optional<std::string> unusable_reason;
  static AiProviderHooks hooks() {
    AiProviderHooks h;
    h.ai_is_configured = [] { return configured; };
    h.ai_unusable_reason = [] { return unusable_reason; };
    h.ai_complete_with_model = [](const std::optional<std::string>& system, std::string_view prompt,
                                  const std::optional<std::string>& model) -> Expected<std::string> {
      // Recorded before the failure check, so a failed call counts too. Each absent option reads
      // "None", which keeps it apart from a present but empty one, "Some()".
      calls.push_back((system ? "Some(" + *system + ")" : "None") + " | " + std::string(prompt) + " | " +
                      (model ? "Some(" + *model + ")" : "None"));
      if (failure) return error_text(*failure);
      // The number is the count after this call was recorded, so "reply 2" answers the second
      // call.
      return "reply " + std::to_string(calls.size());
    };
    return h;
  }
};

// Gives each test a fresh provider state and its own import of std.llm, and swaps the fake hooks
// in for the test's duration.
class LlmChat : public ::testing::Test {
 protected:
  void SetUp() override {
    Provider::calls.clear();
    Provider::failure.reset();
    Provider::configured = true;
    Provider::unusable_reason.reset();
    module_ = test::std_module("std.llm");
    replace_ai_provider_hooks_for_testing(&hooks_);
  }
  // The replacement points at hooks_, a member of the fixture, so it must be withdrawn before the
  // fixture is destroyed.
  void TearDown() override { replace_ai_provider_hooks_for_testing(nullptr); }

  // Calls the native directly, so the arity is not enforced and a test may pass no argument or one
  // too many.
  std::string chat(std::vector<Value> args) {
    auto r = module_.find("chat")->as_native().func(args.data(), args.size(), nullptr);
    return r ? std::string(r->as_string()) : "error: " + r.error();
  }
  static Value request(std::initializer_list<std::pair<const char*, Value>> members) {
    ValueMap m;
    for (const auto& [k, v] : members) m.set(k, v);
    return Value::map(std::move(m));
  }

  ValueMap module_;
  const AiProviderHooks hooks_ = Provider::hooks();
};

TEST_F(LlmChat, OneExportNamedAfterTheModule) {
  ASSERT_EQ(module_.size(), 1u);
  EXPECT_EQ(module_.find("chat")->as_native().name, "llm_chat");
}

TEST_F(LlmChat, TheMembersReachTheProvider) {
  EXPECT_EQ(chat({request({{"user", Value::string("hi")}, {"system", Value::string("Be brief")},
                           {"model", Value::string("small")}})}),
            "reply 1");
  // The integers under user and system are treated as absent, giving an empty prompt and "None",
  // while the empty model string is passed on as "Some()". The surplus second argument has no
  // effect.
  EXPECT_EQ(chat({request({{"user", Value::integer(1)}, {"system", Value::integer(2)}, {"model", Value::string("")}}),
                  Value::string("ignored")}),
            "reply 2");
  EXPECT_EQ(chat({request({{"model", Value::integer(3)}})}), "reply 3");
  EXPECT_EQ(Provider::calls, (std::vector<std::string>{"Some(Be brief) | hi | Some(small)", "None |  | Some()",
                                                       "None |  | None"}));
}

// Takes one request through the outcomes in turn: a provider error, a refusal by the budget, the
// mock, and finally arguments that are not a map.
TEST_F(LlmChat, FailuresAreWrapped) {
  Provider::failure = "OpenAI API error (HTTP 401): bad key";
  EXPECT_EQ(chat({request({{"user", Value::string("hi")}})}), "error: LLM call failed: OpenAI API error (HTTP 401): bad key");
  Provider::failure.reset();
  // The count is the process's: one call made before the limit puts it past 1 for sure.
  (void)ai_call_budget();
  ASSERT_TRUE(env_set("VEMO_AI_MAX_CALLS", "1").ok());
  // The budget refuses the call before the provider is reached, so nothing is recorded for it.
  std::string refused = chat({request({{"user", Value::string("hi")}})});
  EXPECT_TRUE(refused.starts_with("error: LLM call failed: AI call budget exceeded: ")) << refused;
  // The mock answer does not count against the budget.
  Provider::configured = false;
  EXPECT_EQ(chat({request({{"user", Value::string("hi")}})}), "[LLM Mock] System: None, User: hi");
  // Removed again so that the limit of 1 does not refuse calls in later tests.
  ASSERT_TRUE(env_unset("VEMO_AI_MAX_CALLS").ok());
  // Of the three requests so far only the first, which failed inside the provider, got through to
  // it.
  EXPECT_EQ(Provider::calls.size(), 1u);
  // The argument is checked before the choice between mock and provider, so this error appears
  // even with no provider configured. A missing argument gets the same text.
  EXPECT_EQ(chat({Value::string("hi")}), "error: llm.chat needs a map with user (and optional system/model) fields");
  EXPECT_EQ(chat({}), "error: llm.chat needs a map with user (and optional system/model) fields");
}

TEST_F(LlmChat, TheMockAnswerNamesWhyTheProviderIsNotUsed) {
  Provider::configured = false;
  Provider::unusable_reason = "No API key configured.";
  // The warning is printed once per process, so an earlier test could have used it up; it is reset
  // here and again at the end.
  reset_mock_warning_for_testing();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(chat({request({{"user", Value::string("hi")}})}), "[LLM Mock] System: None, User: hi");
  EXPECT_EQ(chat({request({{"user", Value::string("hi")}})}), "[LLM Mock] System: None, User: hi");
  // Two mock answers, but one warning line: the second call stays quiet.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: No API key configured. The mock provider answers instead.\n");
  reset_mock_warning_for_testing();
}

// The imported export carries the module's net guard, so the refusal comes before the chat code
// runs and the provider records no call.
TEST_F(LlmChat, APackageNeedsNet) {
  PackageContextGuard in(std::make_shared<const PackageContext>(PackageContext{"pkg", {}}));
  EXPECT_EQ(chat({request({{"user", Value::string("hi")}})}),
            "error: package 'pkg' attempted llm.chat without the 'net' capability");
  EXPECT_TRUE(Provider::calls.empty());
}

}  // namespace
}  // namespace vemo
