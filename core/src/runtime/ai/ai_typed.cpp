/*
 * Asks a model for a value of a declared type and turns the reply into that value. ai_typed_call
 * supplies the function that gets one answer, from the mock, the cache or the provider;
 * ai_attempts calls it, has read_typed_reply strip, parse, decode and check the text, and asks
 * again with the fault added to the prompt. Decoding reports no errors: it leaves null or the
 * plain JSON value where something does not convert, and the misfit functions then compare JSON
 * and value to say why. Schema, mock, decoder and check each walk the same kinds of type, so a new
 * kind concerns all four.
 */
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
#include "parser/type_text.h"
#include "support/ascii.h"
#include "support/base64.h"
#include "support/native_stack.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// Only the step into a variant's field raises the depth; lists, options and inline structs pass it
// on unchanged. That is enough to end a type that contains itself, because such a cycle runs
// through a declared name.
constexpr uint32_t kMaxTypeDepth = 5;
// This text is shown to the model as feedback on a retry as well as to the user, in errors and
// traces.
constexpr const char* kParseFailure = "Response did not parse as valid JSON matching the schema";

// One hidden binding of the type registry, read under the scope's read lock.
std::optional<Value> registry_get(Environment& registry, const std::string& name) {
  std::shared_lock lock(registry.lock);
  return get_variable(registry, name);
}

bool is_json_name(std::string_view n) { return n == "json" || n == "Json"; }

// One variant with fields turns the whole type from a plain string into a tagged object. The
// schema, the decoder and the check must all decide this by the same test, or a reply that follows
// the schema would be refused.
bool any_variant_has_fields(const std::vector<VariantInfo>& variants) {
  for (const VariantInfo& v : variants) {
    if (!v.fields.empty()) return true;
  }
  return false;
}

// Nothing is escaped here, so the schema builders pass only names of types, variants and fields.
std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

// Properties arrive as finished members, such as "r": {"type": "number"}, and required names
// arrive already quoted.
std::string object_schema(const std::vector<std::string>& properties, const std::vector<std::string>& required) {
  return "{\"type\": \"object\", \"properties\": {" + join(properties) + "}, \"required\": [" + join(required) + "]}";
}

std::string schema_here(Environment& registry, const TypeAnn& type, uint32_t depth);

// The tag is a required constant, so a reader can tell the variants of a oneOf apart. Circle with
// a Float field r asks for "__type__" equal to "Circle" and a number "r". A field whose declared
// type is not known is asked for as a string.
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

// Built-in names are tested before the registry, so a declared type of the same name does not
// change what they mean. A name the registry does not know becomes a string described by that
// name.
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
  // With no fields anywhere the names are enough: Red and Green become {"type": "string", "enum":
  // ["Red", "Green"]}.
  for (const VariantInfo& v : *variants) parts.push_back(quoted(v.name));
  return "{\"type\": \"string\", \"enum\": [" + join(parts) + "]}";
}

std::string schema_here(Environment& registry, const TypeAnn& type, uint32_t depth) {
  // An empty schema accepts any JSON value, which is how a type nested too deeply is left open.
  if (depth >= kMaxTypeDepth) return "{}";
  if (const auto* n = std::get_if<TypeAnn::Named>(&type)) return named_schema(registry, n->name, depth);
  if (const auto* g = std::get_if<TypeAnn::Generic>(&type)) {
    // A json generic with an argument is treated as the argument itself; without one it accepts
    // anything.
    if (is_json_name(g->name)) return g->args.empty() ? "{}" : schema_here(registry, g->args[0], depth);
    if ((g->name == "List" || g->name == "Array") && !g->args.empty()) {
      return "{\"type\": \"array\", \"items\": " + schema_here(registry, g->args[0], depth) + "}";
    }
    // Only the value type matters, because the keys of a JSON object are text whatever the
    // declared key type is.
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
    // Each field is listed as required, an Option among them: the model is to write null rather
    // than leave the member out.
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

// Builds JSON rather than a value, so that a mock answer passes through the same decoder as a real
// one. The bytes case is Base64 text for that reason.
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
  // A declared type without variants has nothing to pick from and is handled like an unknown name.
  if (!variants || variants->empty()) return mock_text(text);
  const VariantInfo& first = variants->front();
  if (first.fields.empty()) return JsonValue::string(first.name);
  JsonValue obj = JsonValue::object();
  obj.set("__type__", JsonValue::string(first.name));
  auto types = variant_field_types(registry, first.name);
  for (size_t i = 0; i < first.fields.size(); ++i) {
    const std::string& field = first.fields[i];
    // The field's own name takes the place of the prompt, so a String field title reads "[AI Mock]
    // title" and the whole prompt is not repeated in each field.
    obj.set(field, types && types->size() > i ? mock_here(registry, (*types)[i], field, depth + 1) : mock_text(field));
  }
  return obj;
}

JsonValue mock_here(Environment& registry, const TypeAnn& type, std::string_view text, uint32_t depth) {
  // At the depth limit a text ends the recursion, whatever the type asks for.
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
    // A container gets one sample entry, so the element type is exercised as well; an Option
    // yields its inner value, not null.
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

// Accepts "42", "-7" and "+7"; "3.0", "12abc" and a number beyond 64 bits give none.
std::optional<int64_t> parse_int_text(std::string_view t) {
  // One optional sign, "+" or "-".
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    // from_chars reads a minus sign by itself, so "+-5" would pass as -5 once the plus is gone.
    if (t.starts_with('-')) return std::nullopt;
  }
  if (t.empty() || t.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must have been used, or "12abc" would count as 12.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_float_text(std::string_view t) {
  if (t.empty()) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise; this copy supplies it as well
  // as the lower case.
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
  // Equal counts together with every field found leave no room for an extra member.
  if (!members || members->size() != fields.size()) return false;
  for (const std::string& field : fields)
    if (!j.find(field)) return false;
  return true;
}

Value decode_named(Environment& registry, const JsonValue& j, const std::string& name);

// Converts as much as it can and leaves judgement to the check. A JSON value of the wrong shape is
// passed on as it is, while a failed scalar becomes null: as a list of Int, ["1", 2, "x"] gives 1,
// 2 and null.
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
    // What the schema asks for is read as such: a value or null, an object's values.
    if (g->name == "Option" && !g->args.empty()) return j.is_null() ? Value() : decode_here(registry, j, g->args[0]);
    if (g->name == "Map" && g->args.size() >= 2) {
      const JsonValue::Object* members = j.as_object();
      if (!members) return json_to_value(j);
      ValueMap m;
      m.reserve(members->size());
      for (const auto& [name, member] : *members) m.set(name, decode_here(registry, member, g->args[1]));
      return Value::map(std::move(m));
    }
    return json_to_value(j);
  }
  if (const auto* s = std::get_if<TypeAnn::Struct>(&type)) {
    if (!j.as_object()) return json_to_value(j);
    ValueMap m;
    m.reserve(s->fields.size());
    // The declared fields drive the loop, so extra members of the answer are dropped and missing
    // ones become null.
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

// Scalars also accept their usual spelling inside a JSON string, with outer whitespace trimmed,
// since models often quote numbers. What still does not convert becomes null, which the check
// later reports.
Value decode_named(Environment& registry, const JsonValue& j, const std::string& name) {
  const std::string* s = j.as_string();
  if (name == "Int") {
    // Only a signed 64-bit JSON integer counts. A larger one is held as unsigned and gives null,
    // and so does a JSON number with a fraction.
    if (const auto* i = std::get_if<int64_t>(&j.v)) return Value::integer(*i);
    if (s) {
      if (auto i = parse_int_text(trim_whitespace(*s))) return Value::integer(*i);
    }
    return Value();
  }
  if (name == "Bool") {
    if (const auto* b = std::get_if<bool>(&j.v)) return Value::boolean(*b);
    // The digits count only as text: the string "1" is true, but the JSON number 1 gives null.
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
  // Any other JSON value is kept as its JSON text, so the number 5 becomes "5" and a String does
  // not fail to decode.
  if (name == "String") return s ? Value::string(*s) : Value::string(json_tree_text(j));
  if (is_json_name(name)) return json_to_value(j);
  auto variants = type_variants(registry, name);
  if (!variants) return json_to_value(j);
  if (any_variant_has_fields(*variants)) {
    const JsonValue* tag = j.find("__type__");
    const std::string* tag_name = tag ? tag->as_string() : nullptr;
    // The tag may be missing only when there is one variant and the members are exactly its
    // fields. For a sole variant with x and y, {"x": 1, "y": 2} passes; with an added z it stays a
    // plain map, and the check names the extra member.
    if (!tag_name && variants->size() == 1 && carries_exactly(j, variants->front().fields))
      tag_name = &variants->front().name;
    if (!tag_name) return json_to_value(j);
    for (const VariantInfo& v : *variants) {
      if (v.name != *tag_name) continue;
      auto types = variant_field_types(registry, v.name);
      ValueMap fields;
      fields.reserve(v.fields.size() + 1);
      // The struct carries its tag as a field too, even when the answer left it out.
      fields.set("__type__", Value::string(v.name));
      for (size_t i = 0; i < v.fields.size(); ++i) {
        const JsonValue* member = j.find(v.fields[i]);
        // A member that is missing stays null here; the check looks into the JSON again to tell it
        // from a null that was sent.
        Value field;
        if (member) {
          field = types && types->size() > i ? decode_here(registry, *member, (*types)[i]) : json_to_value(*member);
        }
        fields.set(v.fields[i], std::move(field));
      }
      return Value::structure(v.name, std::move(fields));
    }
    // The tag names no variant. The plain map goes on, so that the check can list the names
    // allowed.
    return json_to_value(j);
  }
  if (s) {
    for (const VariantInfo& v : *variants) {
      // The name must match exactly, case and whitespace included.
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

// Besides json, the kinds of type that shape nothing (an inferred one among them) take
// any JSON value as it is.
bool takes_any_json(const TypeAnn& type) {
  if (declares_json(type)) return true;
  return !std::holds_alternative<TypeAnn::Named>(type) && !std::holds_alternative<TypeAnn::Generic>(type) &&
         !std::holds_alternative<TypeAnn::Struct>(type) && !std::holds_alternative<TypeAnn::List>(type);
}

// A decoded answer that holds no value of the type: null, or a text where the type is
// no text.
bool holds_no_value(const Value& value, const TypeAnn& type) {
  return !takes_any_json(type) && (value.is_null() || (value.is_string() && !declares_string(type)));
}

std::optional<uint64_t> token_count(const std::optional<int64_t>& n) {
  // Negative counts are treated as unknown, since the cast would make them huge.
  if (!n || *n < 0) return std::nullopt;
  return static_cast<uint64_t>(*n);
}

// The decoder gives a struct a variant's name only after finding that variant, so null here means
// that the answer matched none.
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

// What a piece of the answer held, in the language's own words for its values.
std::string json_kind(const JsonValue& j) {
  if (j.is_null()) return "null";
  if (std::holds_alternative<bool>(j.v)) return "bool";
  if (std::holds_alternative<int64_t>(j.v)) return "int";
  if (std::holds_alternative<uint64_t>(j.v)) return "an int out of range";
  if (std::holds_alternative<double>(j.v)) return "float";
  if (j.as_string()) return "string";
  if (j.as_array()) return "list";
  return "map";
}

// Where in the answer a check is: empty for the answer itself, else a chain such as
// "field `a` of item 2".
std::string place(const std::string& where) { return where.empty() ? "the answer" : where; }
// The inner part goes in front, so a path reads from the deepest place outwards.
std::string inside(const std::string& part, const std::string& where) {
  return where.empty() ? part : part + " of " + where;
}
// Gives, for example, "item 2 expects Int, got string"; with an empty place the sentence starts
// with "the answer".
std::string expects(const std::string& where, const std::string& wanted, const JsonValue& j) {
  return place(where) + " expects " + wanted + ", got " + json_kind(j);
}

// Judges the decoded value and not the JSON, so the text "42" passes for Int. When known comes
// back false the name is not built in, and the result says nothing.
bool builtin_fits(const std::string& name, const Value& v, bool& known) {
  known = true;
  if (name == "Int") return v.is_int();
  if (name == "Float") return v.is_int() || v.is_float();
  if (name == "Bool") return v.is(Tag::Bool);
  if (name == "String") return v.is_string();
  if (name == "bytes" || name == "Bytes") return v.is(Tag::Bytes);
  known = false;
  return true;
}

std::optional<std::string> misfit(Environment& registry, const JsonValue& j, const Value& v, const TypeAnn& type,
                                  const std::string& where);

// A member the answer left out is no fault where the type takes null.
bool takes_null(Environment& registry, const TypeAnn& type) {
  // Runs the normal check on a null answer and keeps only whether it passed, so this rule cannot
  // drift from the one for a null that was really sent.
  static const JsonValue null_json;
  static const Value null_value;
  return !misfit(registry, null_json, null_value, type, "");
}

// The fields of a variant's struct, each against its declared type; a nested struct of a
// declared type names its own fields.
std::optional<std::string> variant_misfit(Environment& registry, const JsonValue& j, const Value& v,
                                          const VariantInfo& variant) {
  auto types = variant_field_types(registry, variant.name);
  // Without readable field types there is nothing to compare with, and the struct is accepted.
  if (!types) return std::nullopt;
  const StructObj& s = v.as_struct();
  static const Value null_value;
  for (size_t i = 0; i < variant.fields.size() && i < types->size(); ++i) {
    const std::string& field = variant.fields[i];
    const std::string at = "field `" + field + "` of `" + variant.name + "`";
    // Presence is looked up in the JSON, because the decoded struct holds null both for a missing
    // member and for one that did not convert.
    const JsonValue* member = j.find(field);
    if (!member) {
      if (!takes_null(registry, (*types)[i])) return at + " is missing";
      continue;
    }
    const Value* held = s.fields.find(field);
    if (auto why = misfit(registry, *member, held ? *held : null_value, (*types)[i], at)) return why;
  }
  return std::nullopt;
}

// A value that became one of the variants has its fields checked. Otherwise the rest looks for the
// most useful reason why no variant matched, from the wrong kind of JSON down to a bad tag.
std::optional<std::string> declared_misfit(Environment& registry, const JsonValue& j, const Value& v,
                                           const std::string& name, const std::vector<VariantInfo>& variants,
                                           const std::string& where) {
  if (const VariantInfo* variant = variant_of(variants, v)) return variant_misfit(registry, j, v, *variant);
  if (!any_variant_has_fields(variants)) {
    const std::string* s = j.as_string();
    return place(where) + " expects one of " + variant_names(variants) + ", got " + (s ? quoted(*s) : json_kind(j));
  }
  const JsonValue::Object* members = j.as_object();
  if (!members) return expects(where, name, j);
  // An untagged answer for a sole variant failed on its members, so the first missing or unknown
  // one is named. Asking for a tag would mislead the model here, as the tag is optional in this
  // case.
  if (variants.size() == 1 && !j.find("__type__")) {
    const VariantInfo& only = variants.front();
    for (const std::string& field : only.fields)
      if (!j.find(field)) return "field `" + field + "` of `" + only.name + "` is missing";
    for (const auto& [member, _] : *members)
      if (std::find(only.fields.begin(), only.fields.end(), member) == only.fields.end())
        return "`" + only.name + "` has no field `" + member + "`";
  }
  const std::string tag = "\"__type__\" must name one of " + variant_names(variants);
  return where.empty() ? tag : where + ": " + tag;
}

// The whole list type is passed for the message and the element type for the items. Items are
// numbered from 0.
std::optional<std::string> list_misfit(Environment& registry, const JsonValue& j, const Value& v, const TypeAnn& list,
                                       const TypeAnn& element, const std::string& where) {
  const JsonValue::Array* items = j.as_array();
  // Equal sizes are required because the loop reads the JSON item and the decoded item at the same
  // index.
  if (!items || !v.is_list() || v.as_list().size() != items->size()) return expects(where, type_to_text(list), j);
  for (size_t i = 0; i < items->size(); ++i) {
    if (auto why = misfit(registry, (*items)[i], v.as_list()[i], element, inside("item " + std::to_string(i), where)))
      return why;
  }
  return std::nullopt;
}

// Why the part `j` of an answer, decoded as `v`, is not of `type`; nothing when it is.
std::optional<std::string> misfit_here(Environment& registry, const JsonValue& j, const Value& v, const TypeAnn& type,
                                       const std::string& where) {
  // JSON and decoded value are walked together: the value shows whether the conversion worked, and
  // the JSON shows what was sent. The first misfit found ends the walk and becomes the message.
  static const Value null_value;
  if (const auto* n = std::get_if<TypeAnn::Named>(&type)) {
    bool known = false;
    bool fits = builtin_fits(n->name, v, known);
    if (known) return fits ? std::nullopt : std::optional<std::string>(expects(where, n->name, j));
    if (is_json_name(n->name)) return std::nullopt;
    auto variants = type_variants(registry, n->name);
    // An undeclared name, or one without variants, goes on to the loose comparison at the end.
    if (variants && !variants->empty()) return declared_misfit(registry, j, v, n->name, *variants, where);
  } else if (const auto* g = std::get_if<TypeAnn::Generic>(&type)) {
    if (is_json_name(g->name)) return g->args.empty() ? std::nullopt : misfit_here(registry, j, v, g->args[0], where);
    if ((g->name == "List" || g->name == "Array") && !g->args.empty())
      return list_misfit(registry, j, v, type, g->args[0], where);
    // The test is on the JSON, not on the value. For an Option of Int the text "x" also decodes to
    // null, and testing the value would let it pass; this way the answer is "expects Int, got
    // string".
    if (g->name == "Option" && !g->args.empty())
      return j.is_null() ? std::nullopt : misfit_here(registry, j, v, g->args[0], where);
    if (g->name == "Map" && g->args.size() >= 2) {
      const JsonValue::Object* members = j.as_object();
      if (!members || !v.is_map()) return expects(where, type_to_text(type), j);
      for (const auto& [name, member] : *members) {
        const Value* held = v.as_map().find(name);
        if (auto why = misfit_here(registry, member, held ? *held : null_value, g->args[1],
                                   inside("entry `" + name + "`", where)))
          return why;
      }
      return std::nullopt;
    }
  } else if (const auto* s = std::get_if<TypeAnn::Struct>(&type)) {
    if (!j.as_object() || !v.is_map()) return expects(where, type_to_text(type), j);
    for (const auto& [name, field_type] : s->fields) {
      const std::string at = inside("field `" + name + "`", where);
      const JsonValue* member = j.find(name);
      // A missing field is accepted when null would be, so an Option may be left out although the
      // schema lists it as required.
      if (!member) {
        if (!takes_null(registry, field_type)) return at + " is missing";
        continue;
      }
      const Value* held = v.as_map().find(name);
      if (auto why = misfit_here(registry, *member, held ? *held : null_value, field_type, at)) return why;
    }
    return std::nullopt;
  } else if (const auto* l = std::get_if<TypeAnn::List>(&type)) {
    return list_misfit(registry, j, v, type, *l->elem, where);
  }
  // Types the program does not declare, and the rest, are taken as loosely as a field.
  if (types_compatible(v, type, registry.types.get())) return std::nullopt;
  return expects(where, type_to_text(type), j);
}

std::optional<std::string> misfit(Environment& registry, const JsonValue& j, const Value& v, const TypeAnn& type,
                                  const std::string& where) {
  // List items and variant fields come back through this function and not through misfit_here, so
  // with_stack_room runs again at each of those levels.
  return with_stack_room([&] { return misfit_here(registry, j, v, type, where); });
}

// The mock answers after the type, so its answers are only asked again where they carry
// no JSON value at all (a type it cannot shape) or leave a struct's field null.
std::optional<std::string> mock_fault(Environment& env, const Value& value, const TypeAnn* type) {
  // The check by field goes first, because its text names the field, which helps a retry more than
  // the general message.
  auto failure = check_required_fields(env, value);
  if (!failure && type && holds_no_value(value, *type)) failure = kParseFailure;
  return failure;
}

}  // namespace

// The registry keeps the types as texts under a name made from the variant's, and each call parses
// them anew. The result matches the variant's fields by position.
std::optional<std::vector<TypeAnn>> variant_field_types(Environment& registry, std::string_view variant_name) {
  auto texts = registry_get(registry, "__variant_field_types__" + std::string(variant_name));
  if (!texts || !texts->is_list()) return std::nullopt;
  std::vector<TypeAnn> out;
  out.reserve(texts->as_list().size());
  for (const Value& t : texts->as_list()) {
    auto type = parse_type_annotation(display_value(t));
    // One unreadable text discards the whole list; skipping it would shift the later types onto
    // the wrong fields.
    if (!type) return std::nullopt;
    out.push_back(std::move(type).value());
  }
  return out;
}

// The depth given is where counting starts: a caller already nested passes its own level, and 5 or
// more gives the open schema at once.
std::string type_json_schema(Environment& registry, const TypeAnn& type, uint32_t depth) {
  return with_stack_room([&] { return schema_here(registry, type, depth); });
}

// The result is a view into the given text, which must outlive it. Only a fence at the very start
// is removed, so a reply that opens with prose is merely trimmed.
std::string_view strip_code_fences(std::string_view text) {
  std::string_view t = trim_whitespace(text);
  if (!t.starts_with("```")) return t;
  t.remove_prefix(3);
  // The rest of the opening line goes too, with any language name on it. A fence written on one
  // line has no such line, and only its backticks are dropped.
  if (size_t nl = t.find('\n'); nl != std::string_view::npos) t.remove_prefix(nl + 1);
  // The search runs from the end, so backticks within the content survive and remarks after the
  // closing fence are cut. With no closing fence the rest is kept.
  if (size_t close = t.rfind("```"); close != std::string_view::npos) t = t.substr(0, close);
  return trim_whitespace(t);
}

Value decode_typed_reply(Environment& registry, const JsonValue& j, const TypeAnn& type) {
  return with_stack_room([&] { return decode_here(registry, j, type); });
}

// Decodes without checking the fit. A reply that is not JSON comes back as its original text,
// fences included.
Value decode_ai_reply(Environment& registry, std::string_view reply, const TypeAnn* type) {
  if (!type) return Value::string(reply);
  auto j = parse_json_tree(strip_code_fences(reply));
  if (!j) return Value::string(reply);
  return decode_typed_reply(registry, *j, *type);
}

// Looks at the outermost struct only, and only for fields that are null or absent although their
// type refuses null. A value of another wrong type is not reported here.
std::optional<std::string> check_required_fields(Environment& env, const Value& value) {
  if (!value.is(Tag::Struct)) return std::nullopt;
  const StructObj& s = value.as_struct();
  TypeFieldsRef declared;
  {
    // The lock covers the lookup alone and is released before the fields are compared.
    std::shared_lock lock(env.lock);
    declared = lookup_typedef(env, s.name);
  }
  if (!declared) return std::nullopt;
  static const Value null_value;
  for (const auto& [name, type] : *declared) {
    const Value* field = s.fields.find(name);
    const Value& v = field ? *field : null_value;
    if (v.is_null() && !types_compatible(v, type, env.types.get())) return field_type_error_text(s.name, name, type, v);
  }
  return std::nullopt;
}

JsonValue ai_mock_reply(Environment& registry, const TypeAnn& type, std::string_view text, uint32_t depth) {
  return with_stack_room([&] { return mock_here(registry, type, text, depth); });
}

// The result answers two questions: fault says why to ask again, and fits says whether the value
// may stand once the retries are used up. Where fits is false a fault is set as well, so a misfit
// gets its retries first.
TypedReply read_typed_reply(Environment& registry, std::string_view reply, const TypeAnn* type) {
  if (!type) return TypedReply{Value::string(reply), std::nullopt, true, {}};
  auto j = parse_json_tree(strip_code_fences(reply));
  if (!j) {
    Value text = Value::string(reply);
    // A json type accepts prose as a string, with no further attempt.
    if (declares_json(*type)) return TypedReply{std::move(text), std::nullopt, true, {}};
    // The raw reply is judged as if it were a JSON string. For String it fits, so "hello" without
    // quotes is asked for again but stands at the end; for Int it does not.
    const bool fits = !misfit(registry, JsonValue::string(std::string(reply)), text, *type, "");
    return TypedReply{std::move(text), kParseFailure, fits, kParseFailure};
  }
  Value value = decode_typed_reply(registry, *j, *type);
  std::optional<std::string> fault;
  if (holds_no_value(value, *type)) fault = kParseFailure;
  if (auto why = misfit(registry, *j, value, *type, "")) {
    // The general fault stays when there is one, while the exact reason is kept for the final
    // error. For Int and the JSON text "abc" the model is told that the schema did not match, and
    // the user reads "the answer expects Int, got string". The copy is needed because the reason
    // is moved just below.
    if (!fault) fault = *why;
    return TypedReply{std::move(value), std::move(fault), false, std::move(*why)};
  }
  // No JSON value of the type, though the type takes it: asked again, and it may stand.
  return TypedReply{std::move(value), std::move(fault), true, {}};
}

std::string ai_retry_feedback(const std::string& failure) {
  return "Previous attempt failed: " + failure + "\nPlease fix this and try again.";
}

// Callers pass the original prompt, not the last retry's, so feedback does not pile up over the
// attempts.
std::string ai_retry_prompt(const std::string& prompt, const std::string& failure) {
  return prompt + "\n\n" + ai_retry_feedback(failure);
}

// The reason ends the message and is also a field of the error value, next to the type and the
// number of attempts, so a program can read them without parsing text.
std::string ai_misfit_error(const TypeAnn& type, const std::string& reason, uint32_t attempts) {
  const std::string name = type_to_text(type);
  return make_error_value("ai",
                          "AI answer does not fit `" + name + "` after " + std::to_string(attempts) +
                              " attempt(s): " + reason,
                          {{"type", Value::string(name)},
                           {"reason", Value::string(reason)},
                           {"attempts", Value::integer(attempts)}});
}

// Knows nothing of providers: ask returns one answer, and this loop decides whether to accept it,
// ask again or give up. The log belongs to the caller, who reads it afterwards for the trace, also
// when an error is returned.
Expected<Value> ai_attempts(Environment& env, const std::string& full_prompt, const TypeAnn* type,
                            const std::optional<std::string>& previous_failure, AiAttempts& log, const AiAsk& ask) {
  const uint32_t max = ai_max_retries();
  for (;;) {
    // A fault from this call replaces the one handed in, which therefore only shapes the prompts
    // up to the first fault found here.
    const std::optional<std::string>& feedback = log.last_failure ? log.last_failure : previous_failure;
    Expected<AiAnswer> answer = ask(feedback ? ai_retry_prompt(full_prompt, *feedback) : full_prompt);
    // A request that fails ends the loop without a retry and before the count goes up, so attempts
    // counts the answers received.
    if (!answer) return error_text(std::move(answer).error());
    ++log.attempts;
    // A mock answer is already decoded and is marked as fitting, so it can be asked for again but
    // cannot end in the misfit error.
    TypedReply read = answer->mock ? TypedReply{*answer->mock, mock_fault(env, *answer->mock, type), true}
                                   : read_typed_reply(env, answer->reply, type);
    // With the default limit of 3, attempts 1 to 3 may be repeated and the fourth is final; with 0
    // the first is final. A final answer that has a fault but fits, such as null for an Option, is
    // returned.
    if (read.fault && log.attempts <= max) {
      log.last_failure = std::move(read.fault);
      continue;
    }
    if (!read.fits) {
      log.misfit = true;
      // The type is not null here, because an untyped reply is marked as fitting.
      return error_text(ai_misfit_error(*type, read.misfit, log.attempts));
    }
    return std::move(read.value);
  }
}

// All attempts share one id, one start time and one trace record. The record shows the base
// prompt, while the model gets the full one, with feedback where there is any.
Expected<Value> ai_typed_call(const std::string& base_prompt, const std::string& full_prompt, const TypeAnn* type,
                              const std::optional<std::string>& previous_failure, uint32_t line, uint32_t col,
                              Environment& env, bool single) {
  const auto start = AiClock::now();
  const uint64_t id = next_ai_trace_id();
  AiUsage usage;  // of the last attempt
  AiAttempts log;
  const AiAsk ask = [&](const std::string& prompt) -> Expected<AiAnswer> {
    // Cleared for each attempt, so counts and flags of an earlier one do not leak into the trace.
    usage = AiUsage{};
    if (!ai_provider_answers()) {
      usage.mock = true;
      // Mock answers use up the budget as well, so a program meets its limit without a provider
      // too.
      if (auto allowed = ai_call_budget(); !allowed) return error_text(std::move(allowed).error());
      if (!type) return AiAnswer{{}, Value::string(ai_mock_text(prompt))};
      return AiAnswer{{}, decode_typed_reply(env, ai_mock_reply(env, *type, prompt, 0), *type)};
    }
    AiLabels labels = ai_call_labels();
    // Only a single call uses the cache. The key holds this attempt's prompt with its feedback, so
    // a retry does not find the entry of the first attempt.
    if (single) {
      if (auto hit = ai_cache_lookup(labels.provider, labels.model, prompt)) {
        usage.cached = true;
        return AiAnswer{std::move(*hit), std::nullopt};
      }
    }
    // Charged after the lookup, so a cache hit costs nothing, and before the request, so a spent
    // budget sends nothing.
    if (auto allowed = ai_call_budget(); !allowed) return error_text(std::move(allowed).error());
    const AiProviderHooks* hooks = ai_provider_hooks();
    // A missing table or an empty slot becomes an error text, since calling a null function
    // pointer would crash.
    auto completion = hooks && hooks->ai_complete ? hooks->ai_complete(std::nullopt, prompt)
                                                  : Expected<AiCompletion>(error_text(ai_no_provider_table_text()));
    if (!completion) return error_text("AI call failed: " + std::move(completion).error());
    usage.input_tokens = token_count(completion->input_tokens);
    usage.output_tokens = token_count(completion->output_tokens);
    // Stored before the answer is checked, so an entry may hold a reply that does not fit; reading
    // it again runs the same checks.
    if (single) ai_cache_store(labels.provider, labels.model, prompt, completion->text);
    return AiAnswer{std::move(completion->text), std::nullopt};
  };
  Expected<Value> result = ai_attempts(env, full_prompt, type, previous_failure, log, ask);
  // The two failures count differently. A misfit after 4 answers made 3 retries, its last answer
  // being in the count. A request that fails after 2 answers was itself the second retry and was
  // not counted, so the number is used as it is.
  if (!result) {
    // An answer that does not fit keeps what its attempt used; a failed request has none.
    const uint32_t retries = log.misfit ? log.attempts - 1 : log.attempts;
    const AiUsage used = log.misfit ? usage : AiUsage{std::nullopt, std::nullopt, usage.mock, false};
    trace_ai_call(id, line, col, base_prompt, "", start, retries, result.error(), type, used, false);
    return result;
  }
  // The response recorded is the decoded value's display text, not the raw reply. The failure
  // recorded is the one behind the latest retry, so a successful call can carry one.
  trace_ai_call(id, line, col, base_prompt, display_value(*result), start, log.attempts - 1, log.last_failure, type,
                usage, true);
  return result;
}

}  // namespace vemo
