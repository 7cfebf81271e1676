// What the interpreter core uses of the language-model providers: the table of provider
// functions that the standard library installs once, the image hook, the process-wide
// call budget and the retry limit, and one plain model call. With no table installed,
// `ai` expressions are answered by the mock provider.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/expected.h"

namespace vemo {

enum class AiProvider { OpenAI, Anthropic, Ollama };

// "openai", "anthropic", "ollama": what traces and the response cache record.
std::string_view ai_provider_label(AiProvider p);
// "OpenAI", "Anthropic", "Ollama": what opens a provider's error messages.
std::string_view ai_provider_display_name(AiProvider p);

// One resolved provider configuration, built fresh for every call.
struct AiConfig {
  std::string base_url;
  std::string model;
  std::string api_key;  // empty: none
  AiProvider provider = AiProvider::OpenAI;
};

struct AiCompletion {
  std::optional<int64_t> input_tokens;
  std::optional<int64_t> output_tokens;
  std::string text;
};

// One image handed to a provider: the encoded file in standard Base64.
struct AiImage {
  std::string mime;
  std::string data;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // one JSON document, kept as text
};

// One turn of a chat.
struct ChatMessage {
  struct User { std::string text; };
  struct Assistant { std::string text; };
  struct AssistantToolCalls { std::vector<ToolCall> calls; };
  struct ToolResult { std::string tool_call_id; std::string content; };
  std::variant<User, Assistant, AssistantToolCalls, ToolResult> turn;
};

// The model asks for tool calls (never an empty list), or answers with text.
struct ToolChatReply {
  std::variant<std::vector<ToolCall>, std::string> reply;
};

// The provider functions, in slot order. Every slot is called on the calling thread and
// blocks until the provider has answered; a failure is a plain error text. Tool
// definitions are compact JSON texts, one per tool.
struct AiProviderHooks {
  using System = std::optional<std::string>;
  bool (*ai_is_configured)() = nullptr;
  Expected<AiConfig> (*ai_resolve_config)() = nullptr;
  Expected<std::string> (*ai_complete_text)(const System& system, std::string_view prompt) = nullptr;
  Expected<std::string> (*ai_complete_with_model)(const System& system, std::string_view prompt,
                                                  const std::optional<std::string>& model) = nullptr;
  Expected<AiCompletion> (*ai_complete)(const System& system, std::string_view prompt) = nullptr;
  Expected<std::string> (*ai_chat_stream)(const System& system, std::string_view prompt,
                                          const std::function<void(std::string_view)>& on_chunk) = nullptr;
  Expected<ToolChatReply> (*ai_chat_tools)(const std::vector<ChatMessage>& messages,
                                           const std::vector<std::string>& tool_definitions) = nullptr;
  Expected<std::vector<float>> (*ai_embed)(std::string_view text) = nullptr;
  Expected<std::string> (*ai_complete_with_images)(const System& system, std::string_view prompt,
                                                   const std::vector<AiImage>& images) = nullptr;
  // Why the provider the environment asks for cannot be used; none when it can, or when
  // no provider was asked for at all.
  std::optional<std::string> (*ai_unusable_reason)() = nullptr;
};

// Stores the table when none is installed yet; a later call changes nothing. The table
// is copied, so the caller's may go.
void set_ai_provider_hooks(const AiProviderHooks& hooks);
// The installed table, or null.
const AiProviderHooks* ai_provider_hooks();
// Replaces the table whatever was there (null: none). Tests only, never while another
// thread may read it.
void replace_ai_provider_hooks_for_testing(const AiProviderHooks* hooks);

// The image behind a live image handle, or none.
using AiImageHook = std::optional<AiImage> (*)(int64_t handle);
void set_image_hook(AiImageHook hook);
AiImageHook ai_image_hook();
// Replaces the image hook whatever was there (null: none). Tests only.
void replace_image_hook_for_testing(AiImageHook hook);

// An AI setting of the environment, read again at every use: unset, unreadable or not
// valid Unicode all read as none.
std::optional<std::string> ai_env_setting(const std::string& name);

// A table is installed and its provider is usable now.
bool ai_is_configured();

// `ai_is_configured` where the mock answers otherwise: a provider that was asked for but
// cannot be used is then named on standard error, by the first such call of the process.
bool ai_provider_answers();
// Writes that one line, "warning: {reason} The mock provider answers instead.", unless
// some call of the process has written it already.
void warn_mock_answers(std::string_view reason);
// Lets the next such call write the line again. Tests only.
void reset_mock_warning_for_testing();

// Counts one AI call against VEMO_AI_MAX_CALLS; past the budget the error is the "budget"
// error value's message (the value is recorded for this thread).
Expected<bool> ai_call_budget();

// VEMO_AI_MAX_RETRIES: an unsigned 32-bit number, default 3; 0 is allowed.
uint32_t ai_max_retries();

// The provider and model labels that traces and the cache record for a call that the
// mock did not answer: "openai" and "mock" with no table installed, "?" and "?" when the
// configuration does not resolve.
struct AiLabels {
  std::string provider;
  std::string model;
};
AiLabels ai_call_labels();

// The error of a live call with no table installed.
std::string ai_no_provider_table_text();

// One untyped call through the table with a named call site (prose contracts,
// `llm.chat`); never retried, counted against the budget.
Expected<std::string> ai_call(std::string_view site, const std::optional<std::string>& system,
                              std::string_view prompt, const std::optional<std::string>& model);

// The embedding of one text through the installed table; none when no table (or no
// embedding function) is installed, so that the caller embeds locally.
std::optional<Expected<std::vector<float>>> ai_embed(std::string_view text);

}  // namespace vemo
