// `ai ... on <image>` and `ai ... with <session>`.
#include "ai/ai_session.h"

#include <optional>

#include "runtime/ai/ai_model.h"
#include "runtime/ai/ai_trace.h"
#include "runtime/ai/ai_typed.h"
#include "ai/eval_ai.h"
#include "runtime/shared_cell.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

// Answers an `ai` expression that takes images or continues a session. Both entry points check
// their operand first, charge ai_call_budget before asking for a reply, and then use either the
// provider's hooks, through ai_attempts, or a mock reply when no provider answers. Image handles
// are resolved to images before anything is charged. A session's history is copied out of its
// cell, sent ahead of the new prompt, and extended with the new turn once a reply exists.
constexpr const char* kOnNeedsHandles = "ai ... on <image>: expected a std.image handle or a list of handles";
constexpr const char* kOnElementNotHandle = "ai ... on: each image must be a std.image handle";
constexpr const char* kUnexpectedToolCall = "AI session provider returned an unexpected tool call";

std::string text_of(const Value& v) { return v.is_string() ? std::string(v.as_string()) : display_value(v); }

// The handles of the `on` operand, in order, or the error that refuses it.
Expected<std::vector<int64_t>> image_handles(const Value& operand) {
  // A lone handle acts as a list of one. An empty list is accepted too and yields no handles.
  if (operand.is_int()) return std::vector<int64_t>{operand.as_int()};
  if (!operand.is_list()) return error_text(kOnNeedsHandles);
  std::vector<int64_t> handles;
  handles.reserve(operand.as_list().size());
  for (const Value& item : operand.as_list()) {
    if (!item.is_int()) return error_text(kOnElementNotHandle);
    handles.push_back(item.as_int());
  }
  return handles;
}

// One handle that is not live refuses the whole call, and with no hook set that is the first
// handle. Order and duplicates are kept.
Expected<std::vector<AiImage>> live_images(const std::vector<int64_t>& handles) {
  std::vector<AiImage> images;
  images.reserve(handles.size());
  AiImageHook hook = ai_image_hook();
  for (int64_t handle : handles) {
    std::optional<AiImage> image = hook ? hook(handle) : std::nullopt;
    if (!image) {
      return error_text("ai ... on: " + std::to_string(handle) +
                        " is not a live image (did you image.load / image.decode it?)");
    }
    images.push_back(std::move(*image));
  }
  return images;
}

}  // namespace

// Entries that are not maps or have no content are skipped. Only the exact role "assistant" gives
// an assistant message; a missing or different role, such as "system", is sent as the user's.
std::vector<ChatMessage> session_messages(const std::vector<Value>& history) {
  std::vector<ChatMessage> messages;
  messages.reserve(history.size() + 1);
  for (const Value& item : history) {
    if (!item.is_map()) continue;
    const ValueMap& m = item.as_map();
    const Value* content = m.find("content");
    if (!content) continue;
    const Value* role = m.find("role");
    if (role && role->is_string() && role->as_string() == "assistant") {
      messages.push_back(ChatMessage{ChatMessage::Assistant{text_of(*content)}});
    } else {
      messages.push_back(ChatMessage{ChatMessage::User{text_of(*content)}});
    }
  }
  return messages;
}

// Writes the two keys that session_messages reads back, so both must change together.
Value make_session_message(std::string role, std::string content) {
  ValueMap m;
  m.set("role", Value::string(std::move(role)));
  m.set("content", Value::string(std::move(content)));
  return Value::map(std::move(m));
}

Outcome ai_with_images(const AiSite& site, const std::string& prompt, const TypeAnn* type, const Value& operand) {
  auto handles = image_handles(operand);
  if (!handles) return error_outcome(std::move(handles).error());
  auto images = live_images(*handles);
  if (!images) return error_outcome(std::move(images).error());
  // This one charge pays for the mock reply or for the first provider attempt; a bad operand has
  // already returned without cost.
  if (auto allowed = ai_call_budget(); !allowed) return error_outcome(std::move(allowed).error());
  if (ai_provider_answers()) {
    AiAttempts log;
    // The prompt goes as it is, typed or not: images carry no schema line.
    Expected<Value> result = ai_attempts(
        *site.scope, prompt, type, std::nullopt, log, [&](const std::string& attempt) -> Expected<AiAnswer> {
          // The first attempt was charged before the provider was chosen.
          if (log.attempts > 0) {
            // Retries pay for themselves here, which relies on log.attempts still being 0 while
            // the first attempt runs.
            if (auto allowed = ai_call_budget(); !allowed) return error_text(std::move(allowed).error());
          }
          const AiProviderHooks* hooks = ai_provider_hooks();
          if (!hooks || !hooks->ai_complete_with_images) return error_text(ai_no_provider_table_text());
          auto reply = hooks->ai_complete_with_images(std::nullopt, attempt, *images);
          if (!reply) return error_text(std::move(reply).error());
          return AiAnswer{std::move(*reply), std::nullopt};
        });
    if (!result) return error_outcome(std::move(result).error());
    return std::move(result).value();
  }
  if (type) return decode_typed_reply(*site.scope, ai_mock_reply(*site.scope, *type, prompt, 0), *type);
  std::string text = ai_mock_text(prompt);
  // The untyped mock shows which images arrived: one of 640 by 480 adds " [image 640x480]".
  for (const AiImage& image : *images) {
    text += " [image " + std::to_string(image.width) + "x" + std::to_string(image.height) + "]";
  }
  return Value::string(std::move(text));
}

namespace {

// The turn a session keeps of a call that was answered: the prompt without its schema
// line, and the answer that was taken or, for one that never fit, the last.
void record_turn(SharedCell& cell, const std::string& prompt, const std::string& reply) {
  Value user = make_session_message("user", prompt);
  Value assistant = make_session_message("assistant", reply);
  // A single callback appends both messages, so question and answer go in together. It works on
  // the cell's content as it is now, not on the copy taken before the call, and drops the turn if
  // that is no longer a list.
  cell.with_value([&](Value& content) {
    if (!content.is_list()) return;
    std::vector<Value>& items = content.list_mut();
    items.push_back(std::move(user));
    items.push_back(std::move(assistant));
  });
}

}  // namespace

Outcome ai_with_session(const AiSite& site, const std::string& prompt, const TypeAnn* type, const Value& session,
                        uint32_t line, uint32_t col) {
  if (!session.is(Tag::Cell)) {
    return error_outcome("ai ... with needs a session(), got " + std::string(type_name(session)));
  }
  SharedCell& cell = session.as_cell();
  // Copied under the cell's lock, sent without it: the provider call may take long.
  const Value held = cell.get();
  // Content that is not a list counts as an empty history rather than an error.
  const std::vector<ChatMessage> history =
      held.is_list() ? session_messages(held.as_list()) : std::vector<ChatMessage>{};
  // Only the provider sees the schema line; the mock, the trace and the recorded turn use the bare
  // prompt.
  std::string to_send = prompt;
  if (type) to_send += "\n\nRespond with ONLY valid JSON. Schema: " + type_json_schema(*site.scope, *type, 0);

  const AiClock::time_point start = AiClock::now();
  if (!ai_provider_answers()) {
    if (auto allowed = ai_call_budget(); !allowed) return error_outcome(std::move(allowed).error());
    const std::string reply = ai_mock_text(prompt);
    trace_ai_call(next_ai_trace_id(), line, col, prompt, reply, start, 0, std::nullopt, type,
                  AiUsage{std::nullopt, std::nullopt, true, false}, true);
    // Recorded before decoding, so a reply that does not decode is still history.
    record_turn(cell, prompt, reply);
    return decode_ai_reply(*site.scope, reply, type);
  }
  AiAttempts log;
  // Tells a budget refusal apart from other failures, because a refused call is not traced.
  bool over_budget = false;
  std::string reply;
  Expected<Value> result =
      ai_attempts(*site.scope, to_send, type, std::nullopt, log, [&](const std::string& attempt) -> Expected<AiAnswer> {
        if (auto allowed = ai_call_budget(); !allowed) {
          over_budget = true;
          return error_text(std::move(allowed).error());
        }
        const AiProviderHooks* hooks = ai_provider_hooks();
        if (!hooks || !hooks->ai_chat_tools) return error_text(ai_no_provider_table_text());
        // Each attempt starts again from the same history plus one user message, so messages from
        // earlier attempts do not pile up.
        std::vector<ChatMessage> messages = history;
        messages.push_back(ChatMessage{ChatMessage::User{attempt}});
        auto answer = hooks->ai_chat_tools(messages, {});
        if (!answer) return error_text(std::move(answer).error());
        // Any reply other than plain text ends in an error here, as this path has no way to run a
        // tool.
        auto* text = std::get_if<std::string>(&answer->reply);
        if (!text) return error_text(kUnexpectedToolCall);
        // Kept outside the callback and copied into the answer, since the trace and record_turn
        // still need the text after ai_attempts returns.
        reply = std::move(*text);
        return AiAnswer{reply, std::nullopt};
      });
  if (!result) {
    std::string failure = std::move(result).error();
    if (!over_budget) {
      // After a misfit the first attempt is left out of the count, so three attempts are traced as
      // 2; otherwise the log's count is passed unchanged.
      trace_ai_call(next_ai_trace_id(), line, col, prompt, "", start, log.misfit ? log.attempts - 1 : log.attempts,
                    failure, type, AiUsage{}, false);
    }
    // An answer that never fit its type was still said: the turn keeps the last one.
    if (log.misfit) record_turn(cell, prompt, reply);
    return error_outcome(std::move(failure));
  }
  // A reply taken at the first attempt is traced with a count of 0, one taken at the second with
  // 1.
  trace_ai_call(next_ai_trace_id(), line, col, prompt, reply, start, log.attempts - 1, log.last_failure, type,
                AiUsage{}, true);
  record_turn(cell, prompt, reply);
  return std::move(result).value();
}

}  // namespace vemo
