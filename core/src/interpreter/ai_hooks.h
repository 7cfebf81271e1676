// What the interpreter core uses of the AI integration: the provider table, one model
// call for prose contracts and the retry limit. Until a provider table is installed,
// prose contracts count as satisfied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace vemo {

struct AiProviderTable {
  // Whether a provider is usable (an API key is set, or the provider is local).
  bool (*is_configured)() = nullptr;
  // One request: label, optional system text, prompt, optional model; the answer text
  // or an error text.
  Expected<std::string> (*call)(std::string_view label, const std::optional<std::string>& system,
                                std::string_view prompt, const std::optional<std::string>& model) = nullptr;
  // The embedding vector of one text, or an error text.
  Expected<std::vector<float>> (*embed)(std::string_view text) = nullptr;
};

// Installed once before scripts run, then only read. Null uninstalls (tests).
void install_ai_provider_table(const AiProviderTable* table);

// False when no table is installed or its provider is not usable.
bool ai_is_configured();

// One model call through the provider table; never retried.
Expected<std::string> ai_call(std::string_view label, const std::optional<std::string>& system,
                              std::string_view prompt, const std::optional<std::string>& model);

// The embedding of one text through the installed table; none when no table (or no
// embedding function) is installed, so that the caller embeds locally.
std::optional<Expected<std::vector<float>>> ai_embed(std::string_view text);

// VEMO_AI_MAX_RETRIES: an unsigned 32-bit number, default 3; 0 is allowed.
uint32_t ai_max_retries();

// The answer of every `ai` expression until the AI integration is built in.
std::string ai_unavailable_text();

}  // namespace vemo
