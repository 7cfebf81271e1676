#include "ai_providers/live_hooks.h"

#include <chrono>
#include <optional>
#include <thread>

#include "runtime/builtins/embedding.h"
#include "ai_providers/provider_config.h"
#include "ai_providers/stream_lines.h"
#include "ai_providers/wire.h"
#include "native/http_transfer.h"
#include "support/ascii.h"
#include "support/utf8.h"

namespace vemo {
namespace ai_providers {
namespace {

using Clock = std::chrono::steady_clock;
using Stage = HttpFailure::Stage;

constexpr auto kChatTimeout = std::chrono::seconds(120);
constexpr auto kEmbedTimeout = std::chrono::seconds(60);
constexpr int kAttempts = 3;
constexpr size_t kMaxReplyBytes = 16u << 20;

// A provider that echoes the key it was sent must not put it into a message, and so
// into a trace, a log or a cache. Very short keys are left alone: replacing every
// occurrence of two letters would garble the message and hide nothing.
std::string without_key(std::string text, const std::string& key) {
  if (key.size() < 8) return text;
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), "[redacted]");
  return text;
}

template <class T>
Expected<T> redacted(Expected<T> result, const std::string& key) {
  if (result) return result;
  return error_text(without_key(std::move(result).error(), key));
}

// The base address without its trailing slashes, followed by `path`.
std::string provider_address(std::string_view base_url, std::string_view path) {
  size_t end = base_url.size();
  while (end > 0 && base_url[end - 1] == '/') --end;
  return std::string(base_url.substr(0, end)) + std::string(path);
}

// A POST that follows no redirect: a key must never reach another origin, and provider
// APIs do not redirect. One deadline covers the whole exchange, the reply's body included.
HttpTransferRequest provider_request(const AiConfig& config, std::string_view path, const Json& body,
                                     Clock::duration timeout) {
  HttpTransferRequest request;
  request.method = "POST";
  request.url = provider_address(config.base_url, path);
  request.headers.emplace_back("content-type", "application/json");
  if (config.provider == AiProvider::OpenAI) {
    request.headers.emplace_back("Authorization", "Bearer " + config.api_key);
  } else if (config.provider == AiProvider::Anthropic) {
    request.headers.emplace_back("x-api-key", config.api_key);
    request.headers.emplace_back("anthropic-version", "2023-06-01");
  }
  request.body = compact_json(body);
  request.deadline = Clock::now() + timeout;
  return request;
}

struct Reply : HttpReceiver {
  long status = 0;
  std::string bytes;
  HttpVerdict head(const HttpHead& h) override {
    status = h.status;
    return {};
  }
  HttpVerdict body(std::string_view piece) override {
    bytes.append(piece);
    return {};
  }
};

// The whole reply, refused above kMaxReplyBytes; the failure of the exchange, if any.
std::optional<HttpFailure> post_collect(HttpTransferRequest request, Reply& reply) {
  request.max_body = kMaxReplyBytes;
  return http_transfer(std::move(request), reply).failure;
}

std::string returned_text(AiProvider provider, long status, const std::string& detail) {
  return std::string(ai_provider_display_name(provider)) + " returned " + http_status_text(status) + ": " + detail;
}

bool success(long status) { return status >= 200 && status <= 299; }

// The openings of a failed exchange's message, by where it failed; each request kind
// words them its own way.
struct FailureWords {
  const char* build;
  const char* send;
  const char* read;
};
constexpr FailureWords kChatWords{"Couldn't build HTTP client: ", "request failed: ", "couldn't read response: "};
constexpr FailureWords kToolWords{"Couldn't build HTTP client: ", "tool request failed: ", "couldn't read tool response: "};
constexpr FailureWords kEmbedWords{"HTTP client error: ", "Embedding request failed: ", "Couldn't read embedding response: "};
constexpr FailureWords kStreamWords{"Couldn't build HTTP client: ", "stream request failed: ", "stream read failed: "};

std::string too_large_text() { return "the reply is larger than " + std::to_string(kMaxReplyBytes >> 20) + " MiB"; }

std::string failure_text(const HttpFailure& failure, const FailureWords& words) {
  if (failure.stage == Stage::Client) return words.build + failure.description;
  if (failure.stage != Stage::Read) return words.send + failure.description;
  if (failure.too_large) return words.read + too_large_text();
  return words.read + failure.description;
}

struct Attempt {
  Expected<AiCompletion> result;
  bool retryable = false;
};

Attempt provider_complete_request(const AiConfig& config, const System& system, std::string_view prompt) {
  Reply got;
  auto failure = post_collect(
      provider_request(config, chat_path(config.provider), completion_body(config.provider, config.model, system, prompt, false),
                       kChatTimeout),
      got);
  if (failure) return {error_text(failure_text(*failure, kChatWords)), failure->stage != Stage::Client};
  auto reply = parse_reply(got.bytes);
  if (!reply) return {error_text(kChatWords.read + reply.error()), true};
  if (!success(got.status)) {
    bool retry = got.status == 429 || (got.status >= 500 && got.status <= 599);
    return {error_text(returned_text(config.provider, got.status, api_error_message(config.provider, *reply))), retry};
  }
  return {completion_from_reply(config.provider, *reply), false};
}

Expected<AiCompletion> provider_complete_with_retry(const AiConfig& config, const System& system, std::string_view prompt) {
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    Attempt a = provider_complete_request(config, system, prompt);
    if (a.result || !a.retryable) return std::move(a.result);
    last_error = std::move(a.result).error();
    if (attempt < kAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
  }
  return error_text("AI request failed after " + std::to_string(kAttempts) + " attempts: " + last_error);
}

// Resolution and the usability rule shared by the one-shot and image calls.
Expected<AiConfig> usable_config(const std::string& refusal) {
  auto config = ai_resolve_config();
  if (!config) return config;
  if (!ai_config_usable(*config)) return error_text(refusal);
  return config;
}

Expected<AiCompletion> complete(const System& system, std::string_view prompt, const std::optional<std::string>* model) {
  auto config = usable_config(no_api_key_text());
  if (!config) return error_text(std::move(config).error());
  if (model && *model) config->model = **model;
  return redacted(provider_complete_with_retry(*config, system, prompt), config->api_key);
}

// The body of a failed stream as text, in the character set the reply names.
std::string error_body_text(const std::string& bytes, const std::string& content_type) {
  const std::string lower = ascii_lower(content_type);
  if (lower.find("charset=iso-8859-1") != std::string::npos || lower.find("charset=latin1") != std::string::npos) {
    std::string out;
    for (unsigned char c : bytes) append_utf8(out, c);
    return out;
  }
  return lossy_text(bytes);
}

// A streamed reply: deltas go out line by line; a failed status keeps the start of its
// body for the message. Until a line has carried a delta the body is kept whole too: a
// provider that ignores "stream" sends its whole answer as one JSON document instead.
struct StreamReply : HttpReceiver {
  static constexpr size_t kErrorBodyBytes = 64 << 10;  // far more than the 200 characters shown
  StreamReply(const std::function<void(std::string_view)>& deliver, const bool& delivered)
      : lines(kMaxStreamLineBytes), deliver(deliver), delivered(delivered) {}

  HttpVerdict head(const HttpHead& h) override {
    status = h.status;
    if (const std::string* type = h.find("content-type")) content_type = *type;
    return {};
  }
  HttpVerdict body(std::string_view piece) override {
    if (!success(status)) {
      error_body.append(piece.substr(0, kErrorBodyBytes - std::min(kErrorBodyBytes, error_body.size())));
      return error_body.size() >= kErrorBodyBytes ? HttpVerdict{HttpVerdict::Stop, ""} : HttpVerdict{};
    }
    if (whole && (delivered || whole->size() + piece.size() > kMaxReplyBytes)) whole.reset();
    if (whole) whole->append(piece);
    if (!lines.feed(piece, deliver))
      return HttpVerdict{HttpVerdict::Fail,
                         "a line of the stream is longer than " + std::to_string(kMaxStreamLineBytes >> 20) + " MiB"};
    return {};
  }

  long status = 0;
  std::string content_type;
  std::string error_body;
  std::optional<std::string> whole = std::string();  // none once a delta came or it grew too large
  StreamLines lines;
  const std::function<void(std::string_view)>& deliver;
  const bool& delivered;
};

Expected<std::string> provider_stream_request(const AiConfig& config, const System& system, std::string_view prompt,
                                     const std::function<void(std::string_view)>& on_chunk) {
  std::string full;
  bool delivered = false;
  bool streamed = false;  // a line had the stream's form, whether or not it carried a delta
  const std::function<void(std::string_view)> deliver = [&](std::string_view line) {
    if (auto delta = parse_stream_line(config.provider, line)) {
      delivered = streamed = true;
      full += *delta;
      on_chunk(*delta);
    } else if (!streamed) {
      streamed = is_stream_line(config.provider, line);
    }
  };
  StreamReply reply(deliver, delivered);
  HttpOutcome outcome = http_transfer(
      provider_request(config, chat_path(config.provider), completion_body(config.provider, config.model, system, prompt, true),
                       kChatTimeout),
      reply);
  if (outcome.failure && outcome.failure->stage != Stage::Read) return error_text(failure_text(*outcome.failure, kStreamWords));
  if (!success(outcome.status)) {
    // A body that broke off is shown as far as it came.
    return error_text(returned_text(config.provider, outcome.status,
                                    truncate_chars(error_body_text(reply.error_body, reply.content_type), 200)));
  }
  if (outcome.failure) return error_text(failure_text(*outcome.failure, kStreamWords));
  reply.lines.finish(deliver);
  if (delivered) return full;
  // No line carried a delta: a body that is one JSON document is the answer unstreamed,
  // read as a one-shot reply and delivered as one piece. A body that is neither that nor
  // a stream is refused as the one-shot call refuses it.
  if (!reply.whole) {
    if (!streamed) return error_text(kChatWords.read + too_large_text());
    return full;
  }
  auto document = parse_reply(*reply.whole);
  if (!document) {
    if (!streamed) return error_text(kChatWords.read + std::move(document).error());
    return full;
  }
  auto answer = completion_from_reply(config.provider, *document);
  if (!answer) return error_text(std::move(answer).error());
  if (!answer->text.empty()) on_chunk(answer->text);
  return std::move(answer->text);
}

Expected<std::vector<float>> provider_embed_request(const AiConfig& config, const std::string& model, std::string_view text) {
  Reply got;
  auto failure = post_collect(
      provider_request(config, embedding_path(config.provider), embedding_body(config.provider, model, text), kEmbedTimeout),
      got);
  if (failure) return error_text(failure_text(*failure, kEmbedWords));
  auto reply = parse_reply(got.bytes);
  if (!reply) return error_text("Couldn't read embedding response: " + reply.error());
  if (!success(got.status))
    return error_text(std::string(ai_provider_display_name(config.provider)) + " embedding request returned " +
                      http_status_text(got.status) + ": " + api_error_message(config.provider, *reply));
  return embedding_from(config.provider, *reply);
}

// One request with images: never retried, no token counts.
Expected<std::string> provider_chat_request(const AiConfig& config, const System& system, std::string_view prompt,
                                            const std::vector<AiImage>& images) {
  Reply got;
  auto failure = post_collect(provider_request(config, chat_path(config.provider),
                                               vision_body(config.provider, config.model, system, prompt, images), kChatTimeout),
                              got);
  if (failure) return error_text(failure_text(*failure, kChatWords));
  auto reply = parse_reply(got.bytes);
  if (!reply) return error_text(kChatWords.read + reply.error());
  if (!success(got.status))
    return error_text(returned_text(config.provider, got.status, api_error_message(config.provider, *reply)));
  OptionalText text = reply_text(config.provider, *reply);
  if (!text) return error_text("vision response had no text content");
  return std::move(*text);
}

// One round of a tool conversation: every failure is final.
Expected<ToolChatReply> provider_tools_request(const std::string& address, const std::string& api_key, const Json& body,
                                               AiProvider provider) {
  AiConfig target{address, "", api_key, provider};
  Reply got;
  auto failure = post_collect(provider_request(target, "", body, kChatTimeout), got);
  if (failure) return error_text(failure_text(*failure, kToolWords));
  // The body is read as JSON before the status is looked at, for error replies too.
  auto reply = parse_reply(got.bytes);
  if (!reply) return error_text("couldn't read tool response: " + reply.error());
  if (!success(got.status))
    return error_text(returned_text(provider, got.status, api_error_message(provider, *reply)));
  return tool_reply_from(provider, *reply);
}

}  // namespace

Expected<AiCompletion> ai_complete(const System& system, std::string_view prompt) {
  return complete(system, prompt, nullptr);
}

Expected<std::string> ai_complete_text(const System& system, std::string_view prompt) {
  auto done = complete(system, prompt, nullptr);
  if (!done) return error_text(std::move(done).error());
  return std::move(done->text);
}

Expected<std::string> ai_complete_with_model(const System& system, std::string_view prompt,
                                                  const std::optional<std::string>& model) {
  auto done = complete(system, prompt, &model);
  if (!done) return error_text(std::move(done).error());
  return std::move(done->text);
}

Expected<std::string> ai_complete_with_images(const System& system, std::string_view prompt,
                                              const std::vector<AiImage>& images) {
  auto config = usable_config(no_api_key_text());
  if (!config) return error_text(std::move(config).error());
  return redacted(provider_chat_request(*config, system, prompt, images), config->api_key);
}

Expected<std::string> ai_chat_stream(const System& system, std::string_view prompt,
                                          const std::function<void(std::string_view)>& on_chunk) {
  auto config = usable_config(no_api_key_short_text());
  if (!config) return error_text(std::move(config).error());
  return redacted(provider_stream_request(*config, system, prompt, on_chunk), config->api_key);
}

Expected<ToolChatReply> ai_chat_tools(const std::vector<ChatMessage>& messages,
                                      const std::vector<std::string>& tool_definitions) {
  auto config = usable_config(no_api_key_short_text());
  if (!config) return error_text(std::move(config).error());
  auto body = tools_body(config->provider, config->model, messages, tool_definitions);
  if (!body) return error_text(std::move(body).error());
  return redacted(provider_tools_request(provider_address(config->base_url, chat_path(config->provider)), config->api_key,
                                         *body, config->provider),
                  config->api_key);
}

Expected<std::vector<float>> ai_embed(std::string_view text) {
  if (!ai_is_configured()) {
    if (auto reason = ai_unusable_reason()) warn_mock_answers(*reason);
    return local_text_embedding(text);
  }
  auto config = ai_resolve_config();
  if (!config) return error_text(std::move(config).error());
  std::string model = ai_env_setting("VEMO_AI_EMBED_MODEL")
                          .value_or(config->provider == AiProvider::Ollama ? "nomic-embed-text" : "text-embedding-3-small");
  if (config->provider == AiProvider::Anthropic)
    return error_text(
        "Anthropic doesn't provide an embeddings API. Use VEMO_AI_PROVIDER=openai or ollama for db features (or unset "
        "the API key for mock embeddings).");
  return redacted(provider_embed_request(*config, model, text), config->api_key);
}

}  // namespace ai_providers

AiProviderHooks live_ai_provider_hooks() {
  AiProviderHooks hooks;
  hooks.ai_is_configured = ai_providers::ai_is_configured;
  hooks.ai_resolve_config = ai_providers::ai_resolve_config;
  hooks.ai_complete_text = ai_providers::ai_complete_text;
  hooks.ai_complete_with_model = ai_providers::ai_complete_with_model;
  hooks.ai_complete = ai_providers::ai_complete;
  hooks.ai_chat_stream = ai_providers::ai_chat_stream;
  hooks.ai_chat_tools = ai_providers::ai_chat_tools;
  hooks.ai_embed = ai_providers::ai_embed;
  hooks.ai_complete_with_images = ai_providers::ai_complete_with_images;
  hooks.ai_unusable_reason = ai_providers::ai_unusable_reason;
  return hooks;
}

}  // namespace vemo
