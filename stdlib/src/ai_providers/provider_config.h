// Which provider the process talks to, where, with which model and key: read from the
// environment on every call, so a script that changes a variable changes the next call.
#pragma once

#include <optional>
#include <string>

#include "runtime/ai/ai_hooks.h"

namespace vemo {

inline constexpr const char* kOpenAiDefaultBaseUrl = "https://api.openai.com/v1";
inline constexpr const char* kAnthropicDefaultBaseUrl = "https://api.anthropic.com";
inline constexpr const char* kOllamaDefaultBaseUrl = "http://localhost:11434";

namespace ai_providers {
// Hook slot 1: fails only for an unknown provider name.
Expected<AiConfig> ai_resolve_config();
// Hook slot 0: resolves and the result is usable.
bool ai_is_configured();
// Hook slot 9: when a provider was asked for (VEMO_AI_PROVIDER is set, or a key is given)
// but cannot be used, why: the unknown-provider text or the missing-key refusal.
std::optional<std::string> ai_unusable_reason();
}  // namespace ai_providers

// A key is set, or the provider is the local server, which needs none.
bool ai_config_usable(const AiConfig& config);

// The refusal of the one-shot and image calls, and the shorter one of streams and tools.
std::string no_api_key_text();
std::string no_api_key_short_text();

}  // namespace vemo
