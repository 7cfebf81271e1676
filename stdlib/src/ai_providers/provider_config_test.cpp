/*
 * Checks how environment settings become a configuration, when a reason is given for an unusable
 * provider, and that a local embedding used in a provider's place warns with that same reason. The
 * first two tests are tables: each row installs its variables, makes the calls and compares the
 * outcome, with the row's description attached to failures. The third compares captured standard
 * error, so it depends on the warning state being reset first.
 */
#include "ai_providers/provider_config.h"

#include <gtest/gtest.h>

#include "ai_provider/scoped_env.h"
#include "runtime/builtins/embedding.h"
#include "ai_providers/live_hooks.h"

namespace vemo {
namespace {

using test::ScopedAiEnv;

// One row of the table below. When `error` is set, the provider, address, model and key of the row
// are fillers that are not compared; `usable` is compared for each row.
struct ConfigCase {
  const char* what;
  std::vector<ScopedAiEnv::Setting> env;
  // Expected outcome: an error text, or the configuration and whether it is usable.
  const char* error;
  AiProvider provider;
  const char* base_url;
  const char* model;
  const char* key;
  bool usable;
};

TEST(ProviderConfig, EnvironmentDecidesProviderAddressModelAndKey) {
  const ConfigCase cases[] = {
      {"nothing set", {}, nullptr, AiProvider::OpenAI, kOpenAiDefaultBaseUrl, "gpt-4o-mini", "", false},
      {"openai with a key", {{"VEMO_API_KEY", "k1"}}, nullptr, AiProvider::OpenAI, kOpenAiDefaultBaseUrl, "gpt-4o-mini", "k1", true},
      {"empty provider", {{"VEMO_AI_PROVIDER", ""}}, nullptr, AiProvider::OpenAI, kOpenAiDefaultBaseUrl, "gpt-4o-mini", "", false},
      {"Claude", {{"VEMO_AI_PROVIDER", "Claude"}}, nullptr, AiProvider::Anthropic, kAnthropicDefaultBaseUrl,
       "claude-haiku-4-5-20251001", "", false},
      {"ANTHROPIC with key", {{"VEMO_AI_PROVIDER", "ANTHROPIC"}, {"VEMO_API_KEY", "k"}}, nullptr, AiProvider::Anthropic,
       kAnthropicDefaultBaseUrl, "claude-haiku-4-5-20251001", "k", true},
      {"LOCAL needs no key", {{"VEMO_AI_PROVIDER", "LOCAL"}}, nullptr, AiProvider::Ollama, kOllamaDefaultBaseUrl, "llama3.2", "", true},
      {"ollama", {{"VEMO_AI_PROVIDER", "ollama"}}, nullptr, AiProvider::Ollama, kOllamaDefaultBaseUrl, "llama3.2", "", true},
      {"GPT is unknown", {{"VEMO_AI_PROVIDER", "GPT"}}, "Unknown AI provider 'gpt' (expected openai, anthropic, or ollama)",
       AiProvider::OpenAI, "", "", "", false},
      {"no trimming of the name", {{"VEMO_AI_PROVIDER", " openai"}},
       "Unknown AI provider ' openai' (expected openai, anthropic, or ollama)", AiProvider::OpenAI, "", "", "", false},
      {"full Unicode lower-casing", {{"VEMO_AI_PROVIDER", "ÖLLAMA"}},
       "Unknown AI provider 'öllama' (expected openai, anthropic, or ollama)", AiProvider::OpenAI, "", "", "", false},
      {"empty key hides the second variable", {{"VEMO_API_KEY", ""}, {"VEMO_LLM_API_KEY", "k2"}}, nullptr, AiProvider::OpenAI,
       kOpenAiDefaultBaseUrl, "gpt-4o-mini", "", false},
      {"second key variable", {{"VEMO_LLM_API_KEY", "k2"}}, nullptr, AiProvider::OpenAI, kOpenAiDefaultBaseUrl, "gpt-4o-mini",
       "k2", true},
      {"first key variable wins", {{"VEMO_API_KEY", "k1"}, {"VEMO_LLM_API_KEY", "k2"}}, nullptr, AiProvider::OpenAI,
       kOpenAiDefaultBaseUrl, "gpt-4o-mini", "k1", true},
      {"base address verbatim", {{"VEMO_AI_BASE_URL", "http://h:1/v1//"}}, nullptr, AiProvider::OpenAI, "http://h:1/v1//",
       "gpt-4o-mini", "", false},
      {"model for every provider", {{"VEMO_AI_PROVIDER", "anthropic"}, {"VEMO_AI_MODEL", "m-1"}}, nullptr,
       AiProvider::Anthropic, kAnthropicDefaultBaseUrl, "m-1", "", false},
      {"empty model", {{"VEMO_AI_MODEL", ""}}, nullptr, AiProvider::OpenAI, kOpenAiDefaultBaseUrl, "", "", false},
      {"not valid Unicode reads as unset", {{"VEMO_AI_PROVIDER", "\xff"}, {"VEMO_API_KEY", "\xc3"}}, nullptr,
       AiProvider::OpenAI, kOpenAiDefaultBaseUrl, "gpt-4o-mini", "", false},
  };
  for (const ConfigCase& c : cases) {
    // Has to exist before the calls below, because they read the environment at the moment they
    // run.
    ScopedAiEnv env(c.env);
    auto config = ai_providers::ai_resolve_config();
    // Stands before the split into error and success, so a row that expects an error must also say
    // false here: a configuration that does not resolve is not a configured one.
    EXPECT_EQ(ai_providers::ai_is_configured(), c.usable) << c.what;
    if (c.error) {
      ASSERT_FALSE(config.ok()) << c.what;
      EXPECT_EQ(config.error(), c.error) << c.what;
      // Leaves the row here because a failed result holds no configuration for the comparisons
      // below to dereference.
      continue;
    }
    // The streamed config.error() is evaluated just when the assertion fails, which is when there
    // is an error to read. ASSERT also ends the test at that point, before config is dereferenced.
    ASSERT_TRUE(config.ok()) << c.what << ": " << config.error();
    EXPECT_EQ(config->provider, c.provider) << c.what;
    EXPECT_EQ(config->base_url, c.base_url) << c.what;
    EXPECT_EQ(config->model, c.model) << c.what;
    EXPECT_EQ(config->api_key, c.key) << c.what;
    EXPECT_EQ(ai_config_usable(*config), c.usable) << c.what;
  }
}

// Holds the lower-cased name, so the row that sets "Anthropc" expects this text as well as the row
// that sets "anthropc".
constexpr const char* kUnknown = "Unknown AI provider 'anthropc' (expected openai, anthropic, or ollama)";
// Spelled out instead of taken from no_api_key_text(), so that a change of the wording there makes
// this test fail.
constexpr const char* kNoKey = "No API key configured. Set VEMO_API_KEY (or use --key / VEMO_AI_PROVIDER=ollama).";

// A provider counts as asked for when its variable is set or a key is given; only then is
// there a reason to name when it cannot be used.
TEST(ProviderConfig, AnUnusableProviderThatWasAskedForHasAReason) {
  const struct {
    const char* what;
    std::vector<ScopedAiEnv::Setting> env;
    const char* reason;  // null: none
  } cases[] = {
      {"nothing set", {}, nullptr},
      {"only an address", {{"VEMO_AI_BASE_URL", "http://127.0.0.1:9"}}, nullptr},
      {"a misspelt provider with a key", {{"VEMO_AI_PROVIDER", "anthropc"}, {"VEMO_API_KEY", "k"}}, kUnknown},
      {"a misspelt provider alone", {{"VEMO_AI_PROVIDER", "Anthropc"}}, kUnknown},
      {"a provider without its key", {{"VEMO_AI_PROVIDER", "anthropic"}}, kNoKey},
      {"the empty provider without a key", {{"VEMO_AI_PROVIDER", ""}}, kNoKey},
      {"a key hidden by an empty first variable", {{"VEMO_API_KEY", ""}, {"VEMO_LLM_API_KEY", "k2"}}, kNoKey},
      {"an empty key alone", {{"VEMO_API_KEY", ""}}, nullptr},
      {"a usable key", {{"VEMO_API_KEY", "k"}}, nullptr},
      {"the second key variable", {{"VEMO_LLM_API_KEY", "k2"}}, nullptr},
      {"the local server needs no key", {{"VEMO_AI_PROVIDER", "local"}}, nullptr},
  };
  for (const auto& c : cases) {
    ScopedAiEnv env(c.env);
    auto reason = ai_providers::ai_unusable_reason();
    if (!c.reason) {
      // Dereferencing reason in the message is sound: the message is built on failure, and failure
      // means that a value is present.
      EXPECT_FALSE(reason.has_value()) << c.what << ": " << *reason;
    } else {
      EXPECT_EQ(reason.value_or("<none>"), c.reason) << c.what;
    }
  }
}

// The local embedding stands in for the provider's like the mock does, and says so too.
TEST(ProviderConfig, ALocalEmbeddingInPlaceOfAnAskedForProviderSaysWhy) {
  ScopedAiEnv env({{"VEMO_AI_PROVIDER", "anthropc"}, {"VEMO_API_KEY", "k"}});
  // Clears what earlier tests may have left behind; otherwise a warning already given could keep
  // the expected line from appearing.
  reset_mock_warning_for_testing();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ai_providers::ai_embed("abc").value(), local_text_embedding("abc"));
  // The repeated call is deliberate: two embeddings are made but the expected output holds one
  // line, so a warning printed on each call would fail the comparison below.
  EXPECT_EQ(ai_providers::ai_embed("abc").value(), local_text_embedding("abc"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("warning: ") + kUnknown + ". The mock provider answers instead.\n");
  // Resets again so that a later test does not start with the warning already spent.
  reset_mock_warning_for_testing();
}

}  // namespace
}  // namespace vemo
