// Typed `ai` results: the schema sent with the prompt, the reply decoded against the
// declared type, retries with feedback, and the mock provider's typed answers. The type
// registry is the scope in which the expression runs (the hidden "__type__" and
// "__variant_field_types__" bindings of type definitions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"
#include "runtime/ai/json_tree.h"
#include "runtime/value.h"
#include "parser/ast.h"

namespace vemo {

struct VariantInfo {
  std::string name;
  std::vector<std::string> fields;
};

// The variants of a declared type, or none when no type of that name is declared.
std::optional<std::vector<VariantInfo>> type_variants(Environment& registry, std::string_view type_name);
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

// The "field `{}` of `{}` expects {}, got {}" text of the first required field of a
// struct value that is null; nothing when all are set or the value is no struct.
std::optional<std::string> check_required_fields(Environment& env, const Value& value);

// The mock provider's answer to a typed call, shaped after the type.
JsonValue ai_mock_reply(Environment& registry, const TypeAnn& type, std::string_view text, uint32_t depth);

// One logical model call with its attempts: `full_prompt` is sent (with the feedback of
// a failed attempt after it), `base_prompt` is what the trace records. A single call
// uses the response cache; one of several votes does not. A provider's answer that is
// not of a declared struct or enum type is a failed attempt too, and when the retries
// are spent the call fails with an "ai" error naming the type and the last reason.
Expected<Value> ai_typed_call(const std::string& base_prompt, const std::string& full_prompt, const TypeAnn* type,
                              const std::optional<std::string>& previous_failure, uint32_t line, uint32_t col,
                              Environment& env, bool single);

}  // namespace vemo
