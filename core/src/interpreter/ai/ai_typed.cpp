/*
 * Answers the questions about declared types with fixed results and decodes replies by their JSON
 * form alone. A call goes on to ai_untyped_call with the full prompt and the previous failure, so
 * here a type has its effect through the schema text its caller put into that prompt.
 */
#include "interpreter/ai/ai_typed.h"

#include "interpreter/ai/ai_model.h"

namespace vemo {

std::optional<std::vector<VariantInfo>> type_variants(Environment&, std::string_view) { return std::nullopt; }

std::optional<std::vector<TypeAnn>> variant_field_types(Environment&, std::string_view) { return std::nullopt; }

std::string type_json_schema(Environment&, const TypeAnn&, uint32_t) { return "{}"; }

// The result is a view into the argument, so the caller's text must outlive it.
std::string_view strip_code_fences(std::string_view text) { return text; }

Value decode_typed_reply(Environment&, const JsonValue& j, const TypeAnn&) { return json_to_value(j); }

Value decode_ai_reply(Environment&, std::string_view reply, const TypeAnn*) { return Value::string(reply); }

std::optional<std::string> check_required_fields(Environment&, const Value&) { return std::nullopt; }

JsonValue ai_mock_reply(Environment&, const TypeAnn&, std::string_view text, uint32_t) {
  return JsonValue::string(ai_mock_text(text));
}

Expected<Value> ai_typed_call(const std::string&, const std::string& full_prompt, const TypeAnn*,
                              const std::optional<std::string>& previous_failure, uint32_t, uint32_t, Environment&,
                              bool) {
  return ai_untyped_call(full_prompt, previous_failure);
}

}  // namespace vemo
