/*
 * Turns environment variables into a provider, base address, model and key, and judges whether
 * that combination can be used. Nothing is cached here: both the yes/no check and the reason text
 * resolve afresh through ai_resolve_config and then apply ai_config_usable, so the two agree on
 * what counts as usable.
 */
#include "ai_providers/provider_config.h"

#include "support/unicode.h"

namespace vemo {

namespace ai_providers {

Expected<AiConfig> ai_resolve_config() {
  std::string name = to_lower_text(ai_env_setting("VEMO_AI_PROVIDER").value_or("openai"));
  AiConfig config;
  const char* base = kOpenAiDefaultBaseUrl;
  const char* model = "gpt-4o-mini";
  // value_or covers an unset variable but passes on one set to "", so the empty name has to select
  // OpenAI here as well.
  if (name.empty() || name == "openai") {
    config.provider = AiProvider::OpenAI;
  } else if (name == "anthropic" || name == "claude") {
    config.provider = AiProvider::Anthropic;
    base = kAnthropicDefaultBaseUrl;
    model = "claude-haiku-4-5-20251001";
  } else if (name == "ollama" || name == "local") {
    config.provider = AiProvider::Ollama;
    base = kOllamaDefaultBaseUrl;
    model = "llama3.2";
  } else {
    return error_text("Unknown AI provider '" + name + "' (expected openai, anthropic, or ollama)");
  }
  // An override applies whatever the provider, and even when empty: VEMO_AI_MODEL="" yields an
  // empty model, not the default.
  config.base_url = ai_env_setting("VEMO_AI_BASE_URL").value_or(base);
  config.model = ai_env_setting("VEMO_AI_MODEL").value_or(model);
  // An empty VEMO_API_KEY is a choice: the second variable is then not consulted.
  auto key = ai_env_setting("VEMO_API_KEY");
  if (!key) key = ai_env_setting("VEMO_LLM_API_KEY");
  config.api_key = key.value_or("");
  return config;
}

}  // namespace ai_providers

bool ai_config_usable(const AiConfig& config) {
  return !config.api_key.empty() || config.provider == AiProvider::Ollama;
}

namespace ai_providers {

bool ai_is_configured() {
  auto config = ai_resolve_config();
  return config.ok() && ai_config_usable(*config);
}

std::optional<std::string> ai_unusable_reason() {
  auto given = [](const char* name) {
    auto key = ai_env_setting(name);
    return key && !key->empty();
  };
  // An empty provider variable still counts as asking, while an empty key does not.
  if (!ai_env_setting("VEMO_AI_PROVIDER") && !given("VEMO_API_KEY") && !given("VEMO_LLM_API_KEY")) return std::nullopt;
  auto config = ai_resolve_config();
  if (!config) return std::move(config).error();
  if (!ai_config_usable(*config)) return no_api_key_text();
  return std::nullopt;
}

}  // namespace ai_providers

std::string no_api_key_text() {
  return "No API key configured. Set VEMO_API_KEY (or use --key / VEMO_AI_PROVIDER=ollama).";
}

std::string no_api_key_short_text() { return "No API key configured. Set VEMO_API_KEY."; }

}  // namespace vemo
