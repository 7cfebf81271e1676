// The providers' wire formats: request bodies, the fields of their replies and error
// replies, and the lines of their streams. Pure functions over JSON values, so that each
// format is tested without a network; only the provider clients include this header.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ai/ai_hooks.h"
#include "support/json_tree.h"

namespace vemo {

using Json = JsonValue;

// Compact, members in ascending byte order of their names (the tree keeps them sorted);
// malformed UTF-8 in a text becomes U+FFFD.
std::string compact_json(const Json& value);

// The text itself when it has at most `limit` characters, else its first `limit`
// characters and "...".
std::string truncate_chars(std::string_view text, size_t limit);

using OptionalText = std::optional<std::string>;

// One-shot and streamed chat requests.
Json completion_body(AiProvider provider, const std::string& model, const OptionalText& system,
                     std::string_view prompt, bool stream);
Json vision_body(AiProvider provider, const std::string& model, const OptionalText& system,
                 std::string_view prompt, const std::vector<AiImage>& images);
// Fails only for a tool definition that is not JSON.
Expected<Json> tools_body(AiProvider provider, const std::string& model, const std::vector<ChatMessage>& messages,
                          const std::vector<std::string>& tool_definitions);
Json embedding_body(AiProvider provider, const std::string& model, std::string_view text);

// The provider paths appended to the base address.
std::string_view chat_path(AiProvider provider);
std::string_view embedding_path(AiProvider provider);

// The answer text of a chat reply, when the value there is a string.
OptionalText reply_text(AiProvider provider, const Json& reply);
// The answer with its token counts, or "Unexpected {} response shape: {}".
Expected<AiCompletion> completion_from_reply(AiProvider provider, const Json& reply);
// The message an error reply carries.
std::string api_error_message(AiProvider provider, const Json& reply);
// The model's tool calls or its final text, or "Unexpected {} tool response: {}".
Expected<ToolChatReply> tool_reply_from(AiProvider provider, const Json& reply);
// The vector of an embeddings reply, or "Unexpected embedding response shape: {}"; each
// number the float nearest to it (an infinity beyond the float's range).
Expected<std::vector<float>> embedding_from(AiProvider provider, const Json& reply);

// The delta one line of a stream carries, or nothing.
OptionalText parse_stream_line(AiProvider provider, std::string_view line);
// Whether a line has the form of the provider's stream, delta or not: a field or comment
// of server-sent events, or for Ollama one JSON value.
bool is_stream_line(AiProvider provider, std::string_view line);

// Parses a whole reply body as one JSON value; the error describes why it is not one, or
// not one the clients read (a number out of range, more than 127 levels of nesting).
Expected<Json> parse_reply(std::string_view body);

}  // namespace vemo
