// JSON as a tree between text and values: what the model answers is read into it before
// it is decoded against a declared type, and the mock provider builds its typed answers
// in it. Objects keep their members in ascending byte order of their names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/expected.h"
#include "interpreter/value.h"

namespace vemo {

struct JsonValue {
  using Array = std::vector<JsonValue>;
  // Sorted by name, each name once.
  using Object = std::vector<std::pair<std::string, JsonValue>>;
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> v;

  JsonValue() = default;
  static JsonValue boolean(bool b) { return JsonValue(b); }
  static JsonValue integer(int64_t i) { return JsonValue(i); }
  static JsonValue number(double d) { return JsonValue(d); }
  static JsonValue string(std::string s) { return JsonValue(std::move(s)); }
  static JsonValue array(Array a) { return JsonValue(std::move(a)); }
  static JsonValue object() { return JsonValue(Object{}); }

  bool is_null() const { return std::holds_alternative<std::monostate>(v); }
  const std::string* as_string() const { return std::get_if<std::string>(&v); }
  const Array* as_array() const { return std::get_if<Array>(&v); }
  const Object* as_object() const { return std::get_if<Object>(&v); }
  // The member of that name, or null (also when this is not an object).
  const JsonValue* find(std::string_view name) const;
  // Adds or replaces a member of an object, keeping the names in order.
  void set(std::string name, JsonValue value);

 private:
  template <typename T>
  explicit JsonValue(T x) : v(std::move(x)) {}
};

// Exactly one JSON value, then only white space; a number written as an integer that
// fits 64 bits stays an integer, any other number becomes a float.
Expected<JsonValue> parse_json_tree(std::string_view text);

// Compact text: no white space, members in the tree's (ascending) order.
std::string json_tree_text(const JsonValue& j);

// The type-blind conversion: null, bool, numbers (an unsigned integer above the signed
// range becomes a Float), strings, arrays as lists, objects as maps.
Value json_to_value(const JsonValue& j);

}  // namespace vemo
