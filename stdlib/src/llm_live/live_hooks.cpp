/*
 * Carries out AI calls against a configured provider over blocking HTTP. The public functions
 * resolve a configuration, have a JSON body built, post it, and turn the reply or the failure into
 * an Expected value. Results of the provider calls pass through redacted, which strips the key
 * from error text. Plain completions are retried; streams, image calls, tool rounds and embeddings
 * get a single request. Nothing is shared between calls here, and live_ai_provider_hooks gathers
 * the functions into one table.
 */
#include "llm_live/live_hooks.h"

#include <chrono>
#include <thread>

#include "interpreter/builtins/embedding.h"
#include "llm_live/http_client.h"
#include "llm_live/provider_config.h"
#include "llm_live/stream_lines.h"
#include "llm_live/wire.h"
#include "support/ascii.h"
#include "support/utf8.h"

namespace vemo {
namespace llm_live {
namespace {

constexpr long kChatTimeoutMs = 120'000;
constexpr long kEmbedTimeoutMs = 60'000;
// Counts the first try, so a completion is sent at most three times.
constexpr int kAttempts = 3;

// A provider that echoes the key it was sent must not put it into a message, and so
// into a trace, a log or a cache. Very short keys are left alone: replacing every
// occurrence of two letters would garble the message and hide nothing.
std::string without_key(std::string text, const std::string& key) {
  if (key.size() < 8) return text;
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), "[redacted]");
  return text;
}

// Scrubs the error side; a successful value is handed back as it is. The key is passed in because
// the helpers that word the errors do not filter it themselves.
template <class T>
Expected<T> redacted(Expected<T> result, const std::string& key) {
  if (result) return result;
  return error_text(without_key(std::move(result).error(), key));
}

// Sets the headers by provider: OpenAI takes the key as a bearer token, Anthropic in a header of
// its own, and for Ollama no key is sent. The body is serialized here, so callers hand over a Json
// value and never text.
HttpRequest provider_request(const AiConfig& config, std::string_view path, const Json& body, long timeout_ms) {
  HttpRequest request;
  request.url = provider_address(config.base_url, path);
  request.headers.emplace_back("content-type", "application/json");
  if (config.provider == AiProvider::OpenAI) {
    request.headers.emplace_back("Authorization", "Bearer " + config.api_key);
  } else if (config.provider == AiProvider::Anthropic) {
    request.headers.emplace_back("x-api-key", config.api_key);
    // Anthropic's API requires this header on requests; it fixes the version of the protocol, and
    // with it the reply shapes that the wire code reads.
    request.headers.emplace_back("anthropic-version", "2023-06-01");
  }
  request.body = compact_json(body);
  request.timeout_ms = timeout_ms;
  return request;
}

// For status 429 the middle part reads "429 Too Many Requests", followed by a colon and the
// provider's own detail, which may be empty.
std::string returned_text(AiProvider provider, long status, const std::string& detail) {
  return std::string(ai_provider_display_name(provider)) + " returned " + http_status_text(status) + ": " + detail;
}

// Redirects are not followed, so a 3xx reply arrives here and counts as a failure.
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

// Any stage other than Build and Send takes the wording for a read failure, so a new HttpStage
// value needs a branch of its own.
std::string failure_text(const HttpFailure& failure, const FailureWords& words) {
  const char* opening = failure.stage == HttpStage::Build  ? words.build
                        : failure.stage == HttpStage::Send ? words.send
                                                           : words.read;
  return opening + failure.description;
}

// The flag has a meaning only while `result` holds an error; the retry loop looks at the result
// first.
struct Attempt {
  Expected<AiCompletion> result;
  bool retryable = false;
};

// Makes one try and classes its outcome. The checks run in a fixed order: transport failure, then
// JSON, then status. A 502 whose body is an HTML page therefore ends as "couldn't read response"
// and not as a returned status.
Attempt provider_complete_request(const AiConfig& config, const System& system, std::string_view prompt) {
  HttpRequest request =
      provider_request(config, chat_path(config.provider), completion_body(config.provider, config.model, system, prompt, false),
                       kChatTimeoutMs);
  std::string body;
  HttpOutcome outcome = http_post_collect(request, body);
  // A client that cannot be set up would fail the same way again, so Build is final, while Send
  // and Read failures may be tried again.
  if (outcome.failure)
    return {error_text(failure_text(*outcome.failure, kChatWords)), outcome.failure->stage != HttpStage::Build};
  auto reply = parse_reply(body);
  if (!reply) return {error_text("couldn't read response: " + reply.error()), true};
  if (!success(outcome.status)) {
    // Rate limiting and server errors can pass with time. Other statuses, such as 400 or 401,
    // would meet the same request with the same answer.
    bool retry = outcome.status == 429 || (outcome.status >= 500 && outcome.status <= 599);
    return {error_text(returned_text(config.provider, outcome.status, api_error_message(config.provider, *reply))), retry};
  }
  // A 2xx reply of an unexpected shape is also final: the error sits in the result and the flag
  // stays false.
  return {completion_from_reply(config.provider, *reply), false};
}

// Blocks the calling thread through the requests and the pauses between them. When the tries run
// out, the last error is wrapped in a text naming the number of attempts.
Expected<AiCompletion> provider_complete_with_retry(const AiConfig& config, const System& system, std::string_view prompt) {
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    Attempt a = provider_complete_request(config, system, prompt);
    // A final error leaves here with its own wording, without the "failed after" opening.
    if (a.result || !a.retryable) return std::move(a.result);
    last_error = std::move(a.result).error();
    // The pause grows with the attempt: 500 ms after the first, 1000 ms after the second, and none
    // after the third because nothing follows it.
    if (attempt < kAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
  }
  return error_text("AI request failed after " + std::to_string(kAttempts) + " attempts: " + last_error);
}

// Resolution and the usability rule shared by the one-shot and image calls.
Expected<AiConfig> usable_config(const std::string& refusal) {
  auto config = ai_resolve_config();
  // The resolver's own error is passed on unchanged; `refusal` is for a configuration that
  // resolves but is not usable.
  if (!config) return config;
  if (!ai_config_usable(*config)) return error_text(refusal);
  return config;
}

Expected<AiCompletion> complete(const System& system, std::string_view prompt, const std::optional<std::string>* model) {
  auto config = usable_config(no_api_key_text());
  if (!config) return error_text(std::move(config).error());
  // A null pointer and an empty optional both keep the configured model. The override changes this
  // call's local configuration.
  if (model && *model) config->model = **model;
  return redacted(provider_complete_with_retry(*config, system, prompt), config->api_key);
}

// The body of a failed stream as text, in the character set the reply names.
std::string error_body_text(const std::string& bytes, const std::string& content_type) {
  // Header values may come in any letter case, so the charset is searched for in a lowered copy.
  const std::string lower = ascii_lower(content_type);
  if (lower.find("charset=iso-8859-1") != std::string::npos || lower.find("charset=latin1") != std::string::npos) {
    std::string out;
    // In Latin-1 the byte value is the code point: byte E9 is U+00E9, which takes the two bytes C3
    // A9 in UTF-8. The unsigned type keeps bytes above 7F from turning negative.
    for (unsigned char c : bytes) append_utf8(out, c);
    return out;
  }
  return encode_utf8(decode_utf8(bytes));
}

// Calls `on_chunk` on the calling thread while the reply is still arriving, and returns the joined
// text at the end. Pieces already handed out cannot be taken back, so a late failure returns an
// error after the caller has seen part of the text; a repeat of the request would deliver that
// part twice.
Expected<std::string> provider_stream_request(const AiConfig& config, const System& system, std::string_view prompt,
                                     const std::function<void(std::string_view)>& on_chunk) {
  HttpRequest request = provider_request(
      config, chat_path(config.provider), completion_body(config.provider, config.model, system, prompt, true), kChatTimeoutMs);
  std::string full;
  std::string error_body;
  constexpr size_t kErrorBodyBytes = 64 << 10;  // far more than the 200 characters shown
  StreamLines lines(kMaxStreamLineBytes);
  // Lines that carry no text, such as blank separators and end markers, yield no delta and are
  // dropped here.
  auto deliver = [&](std::string_view line) {
    if (auto delta = parse_stream_line(config.provider, line)) {
      full += *delta;
      on_chunk(*delta);
    }
  };
  HttpOutcome outcome = http_post(request, [&](long status, std::string_view piece) {
    // An error reply is an ordinary body and not a stream of events, so it is gathered apart and
    // never reaches the line parser.
    if (!success(status)) {
      // Takes just what still fits under the cap: with 65,000 bytes held, 536 of the next piece
      // are added. The min keeps the unsigned subtraction from wrapping.
      error_body.append(piece.substr(0, kErrorBodyBytes - std::min(kErrorBodyBytes, error_body.size())));
      // Stop ends the reading without recording a failure, so the status branch below still
      // reports the reply.
      return error_body.size() >= kErrorBodyBytes ? BodyVerdict{BodyVerdict::Stop, ""} : BodyVerdict{};
    }
    if (!lines.feed(piece, deliver))
      return BodyVerdict{BodyVerdict::Fail,
                         "a line of the stream is longer than " + std::to_string(kMaxStreamLineBytes >> 20) + " MiB"};
    return BodyVerdict{};
  });
  // The order of these checks matters. Build and Send failures come first because no status exists
  // then; a bad status comes next and outranks a broken body; a read failure counts last, for a
  // 2xx reply.
  if (outcome.failure && outcome.failure->stage == HttpStage::Build)
    return error_text("Couldn't build HTTP client: " + outcome.failure->description);
  if (outcome.failure && outcome.failure->stage == HttpStage::Send)
    return error_text("stream request failed: " + outcome.failure->description);
  if (!success(outcome.status)) {
    // A body that broke off is shown as far as it came.
    return error_text(returned_text(config.provider, outcome.status,
                                    truncate_chars(error_body_text(error_body, outcome.content_type), 200)));
  }
  if (outcome.failure) return error_text("stream read failed: " + outcome.failure->description);
  // Delivers a last line that came without a line feed. It has to run before the return, since
  // `deliver` also appends to `full`, and it is skipped after a read failure so that a torn line
  // is not parsed.
  lines.finish(deliver);
  return full;
}

// Sends one request with the shorter embedding timeout. The model is a parameter because
// config.model names the chat model.
Expected<std::vector<float>> provider_embed_request(const AiConfig& config, const std::string& model, std::string_view text) {
  HttpRequest request = provider_request(config, embedding_path(config.provider),
                                         embedding_body(config.provider, model, text), kEmbedTimeoutMs);
  std::string body;
  HttpOutcome outcome = http_post_collect(request, body);
  if (outcome.failure) return error_text(failure_text(*outcome.failure, kEmbedWords));
  auto reply = parse_reply(body);
  if (!reply) return error_text("Couldn't read embedding response: " + reply.error());
  if (!success(outcome.status))
    return error_text(std::string(ai_provider_display_name(config.provider)) + " embedding request returned " +
                      http_status_text(outcome.status) + ": " + api_error_message(config.provider, *reply));
  return embedding_from(config.provider, *reply);
}

// One request with images: never retried, no token counts.
Expected<std::string> provider_chat_request(const AiConfig& config, const System& system, std::string_view prompt,
                                            const std::vector<AiImage>& images) {
  HttpRequest request = provider_request(config, chat_path(config.provider),
                                         vision_body(config.provider, config.model, system, prompt, images), kChatTimeoutMs);
  std::string body;
  HttpOutcome outcome = http_post_collect(request, body);
  if (outcome.failure) return error_text(failure_text(*outcome.failure, kChatWords));
  auto reply = parse_reply(body);
  if (!reply) return error_text("couldn't read response: " + reply.error());
  if (!success(outcome.status))
    return error_text(returned_text(config.provider, outcome.status, api_error_message(config.provider, *reply)));
  // A reply without text has a fixed message here, whereas completion_from_reply quotes the reply
  // in its error.
  OptionalText text = reply_text(config.provider, *reply);
  if (!text) return error_text("vision response had no text content");
  return std::move(*text);
}

// One round of a tool conversation: every failure is final.
Expected<ToolChatReply> provider_tools_request(const std::string& address, const std::string& api_key, const Json& body,
                                               AiProvider provider) {
  // The address already includes the chat path, so an empty path is joined to it below. The model
  // stays empty because provider_request does not read it and the body already names one.
  AiConfig target{address, "", api_key, provider};
  HttpRequest request = provider_request(target, "", body, kChatTimeoutMs);
  std::string reply_body;
  HttpOutcome outcome = http_post_collect(request, reply_body);
  if (outcome.failure) return error_text(failure_text(*outcome.failure, kToolWords));
  // The body is read as JSON before the status is looked at, for error replies too.
  auto reply = parse_reply(reply_body);
  if (!reply) return error_text("couldn't read tool response: " + reply.error());
  if (!success(outcome.status))
    return error_text(returned_text(provider, outcome.status, api_error_message(provider, *reply)));
  return tool_reply_from(provider, *reply);
}

}  // namespace

Expected<AiCompletion> ai_complete(const System& system, std::string_view prompt) {
  return complete(system, prompt, nullptr);
}

// Takes the same retried path as ai_complete and drops the token counts.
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
  // Tool definitions are text from the caller and may fail to parse; in that case no request is
  // sent.
  auto body = tools_body(config->provider, config->model, messages, tool_definitions);
  if (!body) return error_text(std::move(body).error());
  return redacted(provider_tools_request(provider_address(config->base_url, chat_path(config->provider)), config->api_key,
                                         *body, config->provider),
                  config->api_key);
}

// Without a configured provider this is not an error: the vector is computed locally, and a
// warning is given if there is a reason why the provider cannot be used. Vectors from the two
// paths come from different methods, so they should not be compared with each other.
Expected<std::vector<float>> ai_embed(std::string_view text) {
  if (!ai_is_configured()) {
    if (auto reason = ai_unusable_reason()) warn_mock_answers(*reason);
    return local_text_embedding(text);
  }
  auto config = ai_resolve_config();
  if (!config) return error_text(std::move(config).error());
  // The setting overrides the default for whichever provider is configured; the defaults differ
  // because each provider has its own model names.
  std::string model = ai_env_setting("VEMO_AI_EMBED_MODEL")
                          .value_or(config->provider == AiProvider::Ollama ? "nomic-embed-text" : "text-embedding-3-small");
  // Refused before a request is built, so embedding_path and embedding_body are not reached for
  // Anthropic from here.
  if (config->provider == AiProvider::Anthropic)
    return error_text(
        "Anthropic doesn't provide an embeddings API. Use VEMO_AI_PROVIDER=openai or ollama for db features (or unset "
        "the API key for mock embeddings).");
  return redacted(provider_embed_request(*config, model, text), config->api_key);
}

}  // namespace llm_live

// Assigns the table member by member; a hook not named here keeps whatever AiProviderHooks gives
// it by default.
AiProviderHooks live_ai_provider_hooks() {
  AiProviderHooks hooks;
  hooks.ai_is_configured = llm_live::ai_is_configured;
  hooks.ai_resolve_config = llm_live::ai_resolve_config;
  hooks.ai_complete_text = llm_live::ai_complete_text;
  hooks.ai_complete_with_model = llm_live::ai_complete_with_model;
  hooks.ai_complete = llm_live::ai_complete;
  hooks.ai_chat_stream = llm_live::ai_chat_stream;
  hooks.ai_chat_tools = llm_live::ai_chat_tools;
  hooks.ai_embed = llm_live::ai_embed;
  hooks.ai_complete_with_images = llm_live::ai_complete_with_images;
  hooks.ai_unusable_reason = llm_live::ai_unusable_reason;
  return hooks;
}

}  // namespace vemo
