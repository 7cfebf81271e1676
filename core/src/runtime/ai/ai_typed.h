// Typed `ai` results: the schema sent with the prompt, the reply decoded against the
// declared type, retries with feedback, and the mock provider's typed answers. The type
// registry is the scope in which the expression runs (the hidden "__type__" and
// "__variant_field_types__" bindings of type definitions).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"
#include "runtime/ai/json_tree.h"
#include "runtime/type_decl.h"
#include "runtime/value.h"
#include "parser/ast.h"

namespace vemo {

// The declared types of a variant's fields, or none (also when one does not parse).
std::optional<std::vector<TypeAnn>> variant_field_types(Environment& registry, std::string_view variant_name);

// The JSON Schema of a declared type as text; "{}" for any value. Start at depth 0.
std::string type_json_schema(Environment& registry, const TypeAnn& type, uint32_t depth);

// The reply without a surrounding Markdown code fence (a slice of `text`).
std::string_view strip_code_fences(std::string_view text);

// A JSON value decoded against a declared type; what does not fit becomes Null or the
// type-blind conversion. An object carrying exactly the fields of a type's only variant
// is that variant. Never fails.
Value decode_typed_reply(Environment& registry, const JsonValue& j, const TypeAnn& type);

// A reply text as a value: the text itself without a type; with one, the fenced JSON
// decoded, or the whole text when it is not JSON.
Value decode_ai_reply(Environment& registry, std::string_view reply, const TypeAnn* type);

// A provider's reply read against the declared type: the value, why the model should be
// asked again (`fault`), and whether the value may stand once no retry is left. An answer
// that is not of the type may not, and `misfit` names what it held where the type wanted
// something else; prose for `String`, a text like any other, may stand. An answer with no
// value of the type at all (null, or a text where the type is none) is a failed parse to
// the model; a struct's or variant's field that does not fit is named to it as well.
struct TypedReply {
  Value value;
  std::optional<std::string> fault;
  bool fits = true;
  std::string misfit;
};
TypedReply read_typed_reply(Environment& registry, std::string_view reply, const TypeAnn* type);

// "{prompt}\n\nPrevious attempt failed: {failure}\nPlease fix this and try again."
std::string ai_retry_prompt(const std::string& prompt, const std::string& failure);
// The same feedback without the prompt: a turn of its own in a conversation.
std::string ai_retry_feedback(const std::string& failure);

// The error of a typed call whose last answer still does not fit: kind "ai", with the
// fields "type", "reason" and "attempts". Returns its message; the value is recorded for
// this thread.
std::string ai_misfit_error(const TypeAnn& type, const std::string& reason, uint32_t attempts);

// The "field `{}` of `{}` expects {}, got {}" text of the first required field of a
// struct value that is null; nothing when all are set or the value is no struct.
std::optional<std::string> check_required_fields(Environment& env, const Value& value);

// The mock provider's answer to a typed call, shaped after the type.
JsonValue ai_mock_reply(Environment& registry, const TypeAnn& type, std::string_view text, uint32_t depth);

// One attempt's answer: a provider's reply text, or the value the mock gave.
struct AiAnswer {
  std::string reply;
  std::optional<Value> mock;
};
using AiAsk = std::function<Expected<AiAnswer>(const std::string& prompt)>;

// How a call's attempts went: the answers read, the reason of the last retry, and whether
// the call ended because the last answer still did not fit.
struct AiAttempts {
  uint32_t attempts = 0;
  std::optional<std::string> last_failure;
  bool misfit = false;
};

// The attempts of one typed call, on whatever path asks the model: `ask` gets
// `full_prompt` (followed by `previous_failure` when one is given), then, while an answer
// does not fit, `full_prompt` followed by the reason, at most `ai_max_retries` times more.
// A provider's answer that still does not fit ends the call with `ai_misfit_error`; the
// mock's last answer stands. An error of `ask` ends the call as it is.
Expected<Value> ai_attempts(Environment& env, const std::string& full_prompt, const TypeAnn* type,
                            const std::optional<std::string>& previous_failure, AiAttempts& log, const AiAsk& ask);

// One logical model call with its attempts: `full_prompt` is sent (with the feedback of
// a failed attempt after it), `base_prompt` is what the trace records. A single call
// uses the response cache; one of several votes does not.
Expected<Value> ai_typed_call(const std::string& base_prompt, const std::string& full_prompt, const TypeAnn* type,
                              const std::optional<std::string>& previous_failure, uint32_t line, uint32_t col,
                              Environment& env, bool single);

}  // namespace vemo
