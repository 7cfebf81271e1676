#include "runtime/ai/ai_typed.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "runtime/ai/ai_hooks.h"
#include "runtime/ai/ai_model.h"
#include "runtime/ai/ai_trace.h"
#include "runtime/environment.h"
#include "runtime/outcome.h"
#include "runtime/typecheck.h"
#include "runtime/value_text.h"
#include "parser/parser.h"
#include "support/ascii.h"
#include "support/base64.h"
#include "support/native_stack.h"
#include "support/utf8.h"

namespace vemo {
namespace {

constexpr uint32_t kMaxTypeDepth = 5;
constexpr const char* kParseFailure = "Response did not parse as valid JSON matching the schema";

// One hidden binding of the type registry, read under the scope's read lock.
std::optional<Value> registry_get(Environment& registry, const std::string& name) {
  std::shared_lock lock(registry.lock);
  return get_variable(registry, name);
}

bool is_json_name(std::string_view n) { return n == "json" || n == "Json"; }

bool any_variant_has_fields(const std::vector<VariantInfo>& variants) {
  for (const VariantInfo& v : variants) {
    if (!v.fields.empty()) return true;
  }
  return false;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

std::string object_schema(const std::vector<std::string>& properties, const std::vector<std::string>& required) {
  return "{\"type\": \"object\", \"properties\": {" + join(properties) + "}, \"required\": [" + join(required) + "]}";
}

std::string schema_here(Environment& registry, const TypeAnn& type, uint32_t depth);

std::string variant_schema(Environment& registry, const VariantInfo& v, uint32_t depth) {
  std::vector<std::string> properties{"\"__type__\": {\"const\": " + quoted(v.name) + "}"};
  std::vector<std::string> required{quoted("__type__")};
  auto types = variant_field_types(registry, v.name);
  for (size_t i = 0; i < v.fields.size(); ++i) {
    std::string schema = types && types->size() > i ? schema_here(registry, (*types)[i], depth + 1)
                                                    : std::string("{\"type\": \"string\"}");
    properties.push_back(quoted(v.fields[i]) + ": " + schema);
    required.push_back(quoted(v.fields[i]));
  }
  return object_schema(properties, required);
}

std::string named_schema(Environment& registry, const std::string& name, uint32_t depth) {
  if (name == "Int") return "{\"type\": \"integer\"}";
  if (name == "Bool") return "{\"type\": \"boolean\"}";
  if (name == "Float") return "{\"type\": \"number\"}";
  if (name == "String") return "{\"type\": \"string\"}";
  if (name == "bytes" || name == "Bytes") return "{\"type\": \"string\", \"description\": \"base64-encoded binary data\"}";
  if (is_json_name(name)) return "{}";
  auto variants = type_variants(registry, name);
  if (!variants) return "{\"type\": \"string\", \"description\": " + quoted(name) + "}";
  std::vector<std::string> parts;
  if (any_variant_has_fields(*variants)) {
    for (const VariantInfo& v : *variants) parts.push_back(variant_schema(registry, v, depth));
    return "{\"oneOf\": [" + join(parts) + "]}";
  }
  for (const VariantInfo& v : *variants) parts.push_back(quoted(v.name));
  return "{\"type\": \"string\", \"enum\": [" + join(parts) + "]}";
}

std::string schema_here(Environment& registry, const TypeAnn& type, uint32_t depth) {
  if (depth >= kMaxTypeDepth) return "{}";
  if (const auto* n = std::get_if<TypeAnn::Named>(&type)) return named_schema(registry, n->name, depth);
  if (const auto* g = std::get_if<TypeAnn::Generic>(&type)) {
    if (is_json_name(g->name)) return g->args.empty() ? "{}" : schema_here(registry, g->args[0], depth);
    if ((g->name == "List" || g->name == "Array") && !g->args.empty()) {
      return "{\"type\": \"array\", \"items\": " + schema_here(registry, g->args[0], depth) + "}";
    }
    if (g->name == "Map" && g->args.size() >= 2) {
      return "{\"type\": \"object\", \"additionalProperties\": " + schema_here(registry, g->args[1], depth) + "}";
    }
    if (g->name == "Option" && !g->args.empty()) {
      return "{\"anyOf\": [" + schema_here(registry, g->args[0], depth) + ", {\"type\": \"null\"}]}";
    }
    return "{}";
  }
  if (const auto* s = std::get_if<TypeAnn::Struct>(&type)) {
    std::vector<std::string> properties;
    std::vector<std::string> required;
    for (const auto& [name, field_type] : s->fields) {
      properties.push_back(quoted(name) + ": " + schema_here(registry, field_type, depth));
      required.push_back(quoted(name));
    }
    return object_schema(properties, required);
  }
  if (const auto* l = std::get_if<TypeAnn::List>(&type)) {
    return "{\"type\": \"array\", \"items\": " + schema_here(registry, *l->elem, depth) + "}";
  }
  return "{}";
}

JsonValue mock_text(std::string_view text) { return JsonValue::string(ai_mock_text(text)); }

JsonValue mock_here(Environment& registry, const TypeAnn& type, std::string_view text, uint32_t depth);

JsonValue mock_named(Environment& registry, const std::string& name, std::string_view text, uint32_t depth) {
  if (name == "Int") return JsonValue::integer(42);
  if (name == "Float") return JsonValue::number(3.14);
  if (name == "Bool") return JsonValue::boolean(true);
  if (name == "String") return mock_text(text);
  if (name == "bytes" || name == "Bytes") return JsonValue::string("bW9jaw==");
  if (is_json_name(name)) {
    JsonValue obj = JsonValue::object();
    obj.set("mock", JsonValue::string(std::string(text)));
    return obj;
  }
  auto variants = type_variants(registry, name);
  if (!variants || variants->empty()) return mock_text(text);
  const VariantInfo& first = variants->front();
  if (first.fields.empty()) return JsonValue::string(first.name);
  JsonValue obj = JsonValue::object();
  obj.set("__type__", JsonValue::string(first.name));
  auto types = variant_field_types(registry, first.name);
  for (size_t i = 0; i < first.fields.size(); ++i) {
    const std::string& field = first.fields[i];
    obj.set(field, types && types->size() > i ? mock_here(registry, (*types)[i], field, depth + 1) : mock_text(field));
  }
  return obj;
}

JsonValue mock_here(Environment& registry, const TypeAnn& type, std::string_view text, uint32_t depth) {
  if (depth >= kMaxTypeDepth) return mock_text(text);
  if (const auto* n = std::get_if<TypeAnn::Named>(&type)) return mock_named(registry, n->name, text, depth);
  if (const auto* s = std::get_if<TypeAnn::Struct>(&type)) {
    JsonValue obj = JsonValue::object();
    for (const auto& [name, field_type] : s->fields) obj.set(name, mock_here(registry, field_type, name, depth));
    return obj;
  }
  if (const auto* l = std::get_if<TypeAnn::List>(&type)) {
    return JsonValue::array({mock_here(registry, *l->elem, text, depth)});
  }
  if (const auto* g = std::get_if<TypeAnn::Generic>(&type)) {
    if (g->name == "Map" && g->args.size() >= 2) {
      JsonValue obj = JsonValue::object();
      obj.set("key", mock_here(registry, g->args[1], text, depth));
      return obj;
    }
    if ((g->name == "Array" || g->name == "List") && !g->args.empty()) {
      return JsonValue::array({mock_here(registry, g->args[0], text, depth)});
    }
    if ((g->name == "Option" || is_json_name(g->name)) && !g->args.empty()) {
      return mock_here(registry, g->args[0], text, depth);
    }
  }
  return mock_text(text);
}

std::optional<int64_t> parse_int_text(std::string_view t) {
  // One optional sign, "+" or "-".
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    if (t.starts_with('-')) return std::nullopt;
  }
  if (t.empty() || t.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_float_text(std::string_view t) {
  if (t.empty()) return std::nullopt;
  const std::string lower = ascii_lower(t);
  // Decimal forms and the names of the special values only; no hexadecimal floats.
  if (lower.find('x') != std::string::npos) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(lower.c_str(), &end);
  if (end != lower.c_str() + lower.size()) return std::nullopt;
  return v;
}

// An object whose members are exactly `fields`, no "__type__" among them.
bool carries_exactly(const JsonValue& j, const std::vector<std::string>& fields) {
  const JsonValue::Object* members = j.as_object();
  if (!members || members->size() != fields.size()) return false;
  for (const std::string& field : fields)
    if (!j.find(field)) return false;
  return true;
}

Value decode_named(Environment& registry, const JsonValue& j, const std::string& name);

Value decode_here(Environment& registry, const JsonValue& j, const TypeAnn& type) {
  if (const auto* n = std::get_if<TypeAnn::Named>(&type)) return decode_named(registry, j, n->name);
  if (const auto* g = std::get_if<TypeAnn::Generic>(&type)) {
    if (is_json_name(g->name)) return g->args.empty() ? json_to_value(j) : decode_here(registry, j, g->args[0]);
    if ((g->name == "List" || g->name == "Array") && !g->args.empty()) {
      const JsonValue::Array* a = j.as_array();
      if (!a) return json_to_value(j);
      std::vector<Value> items;
      items.reserve(a->size());
      for (const JsonValue& e : *a) items.push_back(decode_here(registry, e, g->args[0]));
      return Value::list(std::move(items));
    }
    return json_to_value(j);
  }
  if (const auto* s = std::get_if<TypeAnn::Struct>(&type)) {
    if (!j.as_object()) return json_to_value(j);
    ValueMap m;
    m.reserve(s->fields.size());
    for (const auto& [name, field_type] : s->fields) {
      const JsonValue* member = j.find(name);
      m.set(name, member ? decode_here(registry, *member, field_type) : Value());
    }
    return Value::map(std::move(m));
  }
  if (const auto* l = std::get_if<TypeAnn::List>(&type)) {
    const JsonValue::Array* a = j.as_array();
    if (!a) return json_to_value(j);
    std::vector<Value> items;
    items.reserve(a->size());
    for (const JsonValue& e : *a) items.push_back(decode_here(registry, e, *l->elem));
    return Value::list(std::move(items));
  }
  return json_to_value(j);
}

Value decode_named(Environment& registry, const JsonValue& j, const std::string& name) {
  const std::string* s = j.as_string();
  if (name == "Int") {
    if (const auto* i = std::get_if<int64_t>(&j.v)) return Value::integer(*i);
    if (s) {
      if (auto i = parse_int_text(trim_whitespace(*s))) return Value::integer(*i);
    }
    return Value();
  }
  if (name == "Bool") {
    if (const auto* b = std::get_if<bool>(&j.v)) return Value::boolean(*b);
    if (s) {
      std::string_view t = trim_whitespace(*s);
      if (t == "1" || t == "true" || t == "True") return Value::boolean(true);
      if (t == "0" || t == "false" || t == "False") return Value::boolean(false);
    }
    return Value();
  }
  if (name == "Float") {
    if (const auto* i = std::get_if<int64_t>(&j.v)) return Value::floating(static_cast<double>(*i));
    if (const auto* u = std::get_if<uint64_t>(&j.v)) return Value::floating(static_cast<double>(*u));
    if (const auto* d = std::get_if<double>(&j.v)) return Value::floating(*d);
    if (s) {
      if (auto d = parse_float_text(trim_whitespace(*s))) return Value::floating(*d);
    }
    return Value();
  }
  if (name == "bytes" || name == "Bytes") {
    if (s) {
      auto data = decode_base64(trim_whitespace(*s));
      if (data) return Value::bytes(std::move(data).value());
    }
    return Value();
  }
  if (name == "String") return s ? Value::string(*s) : Value::string(json_tree_text(j));
  if (is_json_name(name)) return json_to_value(j);
  auto variants = type_variants(registry, name);
  if (!variants) return json_to_value(j);
  if (any_variant_has_fields(*variants)) {
    const JsonValue* tag = j.find("__type__");
    const std::string* tag_name = tag ? tag->as_string() : nullptr;
    if (!tag_name && variants->size() == 1 && carries_exactly(j, variants->front().fields))
      tag_name = &variants->front().name;
    if (!tag_name) return json_to_value(j);
    for (const VariantInfo& v : *variants) {
      if (v.name != *tag_name) continue;
      auto types = variant_field_types(registry, v.name);
      ValueMap fields;
      fields.reserve(v.fields.size() + 1);
      fields.set("__type__", Value::string(v.name));
      for (size_t i = 0; i < v.fields.size(); ++i) {
        const JsonValue* member = j.find(v.fields[i]);
        Value field;
        if (member) {
          field = types && types->size() > i ? decode_here(registry, *member, (*types)[i]) : json_to_value(*member);
        }
        fields.set(v.fields[i], std::move(field));
      }
      return Value::structure(v.name, std::move(fields));
    }
    return json_to_value(j);
  }
  if (s) {
    for (const VariantInfo& v : *variants) {
      if (v.name != *s) continue;
      ValueMap fields;
      fields.set("__type__", Value::string(v.name));
      return Value::structure(v.name, std::move(fields));
    }
  }
  return json_to_value(j);
}

// The declared type names "json" or "Json", plainly or as a generic.
bool declares_json(const TypeAnn& type) {
  if (const auto* n = std::get_if<TypeAnn::Named>(&type)) return is_json_name(n->name);
  if (const auto* g = std::get_if<TypeAnn::Generic>(&type)) return is_json_name(g->name);
  return false;
}

bool declares_string(const TypeAnn& type) {
  const auto* n = std::get_if<TypeAnn::Named>(&type);
  return n && n->name == "String";
}

std::optional<uint64_t> token_count(const std::optional<int64_t>& n) {
  if (!n || *n < 0) return std::nullopt;
  return static_cast<uint64_t>(*n);
}

std::string retry_prompt(const std::string& full_prompt, const std::string& failure) {
  return full_prompt + "\n\nPrevious attempt failed: " + failure + "\nPlease fix this and try again.";
}

// A declared struct or enum type: its name and variants.
struct DeclaredType {
  std::string name;
  std::vector<VariantInfo> variants;
};

std::optional<DeclaredType> declared_type(Environment& registry, const TypeAnn* type) {
  const auto* n = type ? std::get_if<TypeAnn::Named>(type) : nullptr;
  if (!n) return std::nullopt;
  const std::string& name = n->name;
  if (name == "Int" || name == "Bool" || name == "Float" || name == "String" || name == "bytes" || name == "Bytes" ||
      is_json_name(name))
    return std::nullopt;
  auto variants = type_variants(registry, name);
  if (!variants || variants->empty()) return std::nullopt;
  return DeclaredType{name, std::move(*variants)};
}

const VariantInfo* variant_of(const std::vector<VariantInfo>& variants, const Value& v) {
  if (!v.is(Tag::Struct)) return nullptr;
  for (const VariantInfo& info : variants)
    if (info.name == v.as_struct().name) return &info;
  return nullptr;
}

std::string variant_names(const std::vector<VariantInfo>& variants) {
  std::vector<std::string> names;
  for (const VariantInfo& v : variants) names.push_back(v.name);
  return join(names);
}

std::optional<std::string> struct_fault(Environment& registry, const Value& value, const VariantInfo& variant);

// Whether a decoded value is of a declared type, the types of the registry included.
bool fits(Environment& registry, const Value& v, const TypeAnn& type) {
  if (std::holds_alternative<TypeAnn::Named>(type)) {
    if (auto declared = declared_type(registry, &type)) {
      const VariantInfo* variant = variant_of(declared->variants, v);
      return variant && !struct_fault(registry, v, *variant);
    }
    return types_compatible(v, type);
  }
  if (const auto* g = std::get_if<TypeAnn::Generic>(&type)) {
    if (g->name == "Option" && !g->args.empty()) return v.is_null() || fits(registry, v, g->args[0]);
    if ((g->name == "List" || g->name == "Array") && !g->args.empty()) {
      if (!v.is_list()) return false;
      for (const Value& e : v.as_list())
        if (!fits(registry, e, g->args[0])) return false;
      return true;
    }
  }
  return types_compatible(v, type);
}

// The first field of a variant's struct that is not of its declared type, as the struct
// literal's check words it; a struct field that fails only inside gives its own fault.
std::optional<std::string> struct_fault(Environment& registry, const Value& value, const VariantInfo& variant) {
  auto types = variant_field_types(registry, variant.name);
  if (!types) return std::nullopt;
  const StructObj& s = value.as_struct();
  static const Value null_value;
  for (size_t i = 0; i < variant.fields.size() && i < types->size(); ++i) {
    const Value* field = s.fields.find(variant.fields[i]);
    const Value& v = field ? *field : null_value;
    const TypeAnn& t = (*types)[i];
    if (fits(registry, v, t)) continue;
    if (auto inner = declared_type(registry, &t)) {
      if (const VariantInfo* nested = variant_of(inner->variants, v)) {
        if (auto why = struct_fault(registry, v, *nested)) return why;
      }
    }
    return field_type_error_text(s.name, variant.fields[i], t, v);
  }
  return std::nullopt;
}

// Why an answer decoded from `j` is not of the declared type, or nothing when it is.
std::optional<std::string> answer_fault(Environment& registry, const JsonValue& j, const Value& value,
                                        const DeclaredType& declared) {
  if (const VariantInfo* variant = variant_of(declared.variants, value)) return struct_fault(registry, value, *variant);
  const std::string type = "`" + declared.name + "`";
  if (!any_variant_has_fields(declared.variants)) {
    const std::string* s = j.as_string();
    return type + " expects one of " + variant_names(declared.variants) + ", got " +
           (s ? quoted(*s) : std::string(type_name(value)));
  }
  const JsonValue::Object* members = j.as_object();
  if (!members) return type + " expects an object, got " + std::string(type_name(value));
  if (declared.variants.size() == 1 && !j.find("__type__")) {
    const VariantInfo& only = declared.variants.front();
    for (const std::string& field : only.fields)
      if (!j.find(field)) return "field `" + field + "` of `" + only.name + "` is missing";
    for (const auto& [member, _] : *members)
      if (std::find(only.fields.begin(), only.fields.end(), member) == only.fields.end())
        return "`" + only.name + "` has no field `" + member + "`";
  }
  return "\"__type__\" must name one of " + variant_names(declared.variants);
}

}  // namespace

std::optional<std::vector<VariantInfo>> type_variants(Environment& registry, std::string_view type_name) {
  auto descriptor = registry_get(registry, "__type__" + std::string(type_name));
  if (!descriptor || !descriptor->is_map()) return std::nullopt;
  std::vector<VariantInfo> out;
  const Value* variants = descriptor->as_map().find("variants");
  if (!variants || !variants->is_list()) return out;
  for (const Value& v : variants->as_list()) {
    if (!v.is_map()) continue;
    const Value* name = v.as_map().find("name");
    if (!name) continue;
    VariantInfo info{display_value(*name), {}};
    const Value* fields = v.as_map().find("fields");
    if (fields && fields->is_list()) {
      for (const Value& f : fields->as_list()) info.fields.push_back(display_value(f));
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<std::vector<TypeAnn>> variant_field_types(Environment& registry, std::string_view variant_name) {
  auto texts = registry_get(registry, "__variant_field_types__" + std::string(variant_name));
  if (!texts || !texts->is_list()) return std::nullopt;
  std::vector<TypeAnn> out;
  out.reserve(texts->as_list().size());
  for (const Value& t : texts->as_list()) {
    auto type = parse_type_annotation(display_value(t));
    if (!type) return std::nullopt;
    out.push_back(std::move(type).value());
  }
  return out;
}

std::string type_json_schema(Environment& registry, const TypeAnn& type, uint32_t depth) {
  return with_stack_room([&] { return schema_here(registry, type, depth); });
}

std::string_view strip_code_fences(std::string_view text) {
  std::string_view t = trim_whitespace(text);
  if (!t.starts_with("```")) return t;
  t.remove_prefix(3);
  if (size_t nl = t.find('\n'); nl != std::string_view::npos) t.remove_prefix(nl + 1);
  if (size_t close = t.rfind("```"); close != std::string_view::npos) t = t.substr(0, close);
  return trim_whitespace(t);
}

Value decode_typed_reply(Environment& registry, const JsonValue& j, const TypeAnn& type) {
  return with_stack_room([&] { return decode_here(registry, j, type); });
}

Value decode_ai_reply(Environment& registry, std::string_view reply, const TypeAnn* type) {
  if (!type) return Value::string(reply);
  auto j = parse_json_tree(strip_code_fences(reply));
  if (!j) return Value::string(reply);
  return decode_typed_reply(registry, *j, *type);
}

std::optional<std::string> check_required_fields(Environment& env, const Value& value) {
  if (!value.is(Tag::Struct)) return std::nullopt;
  const StructObj& s = value.as_struct();
  TypeFieldsRef declared;
  {
    std::shared_lock lock(env.lock);
    declared = lookup_typedef(env, s.name);
  }
  if (!declared) return std::nullopt;
  static const Value null_value;
  for (const auto& [name, type] : *declared) {
    const Value* field = s.fields.find(name);
    const Value& v = field ? *field : null_value;
    if (v.is_null() && !types_compatible(v, type)) return field_type_error_text(s.name, name, type, v);
  }
  return std::nullopt;
}

JsonValue ai_mock_reply(Environment& registry, const TypeAnn& type, std::string_view text, uint32_t depth) {
  return with_stack_room([&] { return mock_here(registry, type, text, depth); });
}

Expected<Value> ai_typed_call(const std::string& base_prompt, const std::string& full_prompt, const TypeAnn* type,
                              const std::optional<std::string>& previous_failure, uint32_t line, uint32_t col,
                              Environment& env, bool single) {
  const uint32_t max = ai_max_retries();
  const auto start = AiClock::now();
  const uint64_t id = next_ai_trace_id();
  uint32_t attempts = 0;
  std::optional<std::string> last_failure;
  // A declared struct or enum type takes only its own values from a live provider.
  const std::optional<DeclaredType> declared = declared_type(env, type);
  auto failed = [&](std::string text, bool mock) -> Expected<Value> {
    trace_ai_call(id, line, col, base_prompt, "", start, attempts, text, type, AiUsage{std::nullopt, std::nullopt, mock, false},
                  false);
    return error_text(std::move(text));
  };
  for (;;) {
    std::string prompt;
    if (last_failure) {
      prompt = retry_prompt(full_prompt, *last_failure);
    } else if (previous_failure) {
      prompt = retry_prompt(full_prompt, *previous_failure);
    } else {
      prompt = full_prompt;
    }
    AiUsage usage;
    Value value;
    std::optional<JsonValue> answer;
    if (!ai_provider_answers()) {
      usage.mock = true;
      if (auto allowed = ai_call_budget(); !allowed) return failed(std::move(allowed).error(), true);
      value = type ? decode_typed_reply(env, ai_mock_reply(env, *type, prompt, 0), *type) : Value::string(ai_mock_text(prompt));
    } else {
      AiLabels labels = ai_call_labels();
      std::optional<std::string> reply;
      if (single) {
        reply = ai_cache_lookup(labels.provider, labels.model, prompt);
        usage.cached = reply.has_value();
      }
      if (!reply) {
        if (auto allowed = ai_call_budget(); !allowed) return failed(std::move(allowed).error(), false);
        const AiProviderHooks* hooks = ai_provider_hooks();
        auto completion = hooks && hooks->ai_complete ? hooks->ai_complete(std::nullopt, prompt)
                                                      : Expected<AiCompletion>(error_text(ai_no_provider_table_text()));
        if (!completion) return failed("AI call failed: " + std::move(completion).error(), false);
        usage.input_tokens = token_count(completion->input_tokens);
        usage.output_tokens = token_count(completion->output_tokens);
        reply = std::move(completion->text);
        if (single) ai_cache_store(labels.provider, labels.model, prompt, *reply);
      }
      if (type) {
        if (auto j = parse_json_tree(strip_code_fences(*reply))) answer = std::move(*j);
        value = answer ? decode_typed_reply(env, *answer, *type) : Value::string(*reply);
      } else {
        value = Value::string(std::move(*reply));
      }
    }
    ++attempts;
    std::optional<std::string> failure;
    if (declared && !usage.mock) {
      failure = answer ? answer_fault(env, *answer, value, *declared) : kParseFailure;
    } else {
      failure = check_required_fields(env, value);
      if (type && !declares_json(*type)) {
        bool bad_parse = declares_string(*type) ? !usage.mock && !answer : (value.is_null() || value.is_string());
        if (bad_parse && !failure) failure = kParseFailure;
      }
    }
    if (failure && attempts <= max) {
      last_failure = std::move(failure);
      continue;
    }
    if (failure && declared && !usage.mock) {
      std::string text = "AI answer does not fit `" + declared->name + "` after " + std::to_string(attempts) +
                         " attempt(s): " + *failure;
      trace_ai_call(id, line, col, base_prompt, "", start, attempts - 1, text, type, usage, false);
      return error_text(make_error_value("ai", std::move(text),
                                         {{"type", Value::string(declared->name)},
                                          {"reason", Value::string(*failure)},
                                          {"attempts", Value::integer(attempts)}}));
    }
    trace_ai_call(id, line, col, base_prompt, display_value(value), start, attempts - 1, last_failure, type, usage,
                  true);
    return value;
  }
}

}  // namespace vemo
