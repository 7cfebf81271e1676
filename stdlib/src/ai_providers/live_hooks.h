// The provider side of the AI hook table: OpenAI, Anthropic and a local Ollama server
// over HTTP. Every function resolves the configuration afresh and blocks the calling
// thread until the provider has answered.
#pragma once

#include "runtime/ai/ai_hooks.h"

namespace vemo {

// The provider functions in slot order, for `set_ai_provider_hooks`.
AiProviderHooks live_ai_provider_hooks();

namespace ai_providers {

using System = AiProviderHooks::System;

Expected<std::string> ai_complete_text(const System& system, std::string_view prompt);
Expected<std::string> ai_complete_with_model(const System& system, std::string_view prompt,
                                                  const std::optional<std::string>& model);
Expected<AiCompletion> ai_complete(const System& system, std::string_view prompt);
Expected<std::string> ai_chat_stream(const System& system, std::string_view prompt,
                                          const std::function<void(std::string_view)>& on_chunk);
Expected<ToolChatReply> ai_chat_tools(const std::vector<ChatMessage>& messages,
                                           const std::vector<std::string>& tool_definitions);
Expected<std::vector<float>> ai_embed(std::string_view text);
Expected<std::string> ai_complete_with_images(const System& system, std::string_view prompt,
                                                   const std::vector<AiImage>& images);

}  // namespace ai_providers

// The longest unfinished line a stream may hold before it is refused.
inline constexpr size_t kMaxStreamLineBytes = 8u << 20;

}  // namespace vemo
