// JSON as a plain tree between text and the code that reads protocols: provider replies,
// what a model answers before it is decoded against a type. Objects keep their members in
// ascending byte order of their names, so the text written back is one text per tree.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/expected.h"

namespace vemo {

struct JsonValue {
  using Array = std::vector<JsonValue>;
  // Sorted by name, each name once.
  using Object = std::vector<std::pair<std::string, JsonValue>>;
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> v;

  JsonValue() = default;
  static JsonValue boolean(bool b) { return JsonValue(b); }
  static JsonValue integer(int64_t i) { return JsonValue(i); }
  static JsonValue unsigned_integer(uint64_t u) { return JsonValue(u); }
  static JsonValue number(double d) { return JsonValue(d); }
  static JsonValue string(std::string s) { return JsonValue(std::move(s)); }
  static JsonValue array(Array a) { return JsonValue(std::move(a)); }
  static JsonValue object() { return JsonValue(Object{}); }
  // Members given in any order; a name given twice keeps its last value.
  static JsonValue object(std::initializer_list<std::pair<std::string_view, JsonValue>> members);

  bool is_null() const { return std::holds_alternative<std::monostate>(v); }
  bool is_number() const {
    return std::holds_alternative<int64_t>(v) || std::holds_alternative<uint64_t>(v) || std::holds_alternative<double>(v);
  }
  const std::string* as_string() const { return std::get_if<std::string>(&v); }
  const Array* as_array() const { return std::get_if<Array>(&v); }
  const Object* as_object() const { return std::get_if<Object>(&v); }
  Array* as_array() { return std::get_if<Array>(&v); }
  // Any number as a double (0 for anything else).
  double to_double() const;
  // The member of that name, or null (also when this is not an object).
  const JsonValue* find(std::string_view name) const;
  // Adds or replaces a member of an object, keeping the names in order.
  void set(std::string name, JsonValue value);

 private:
  template <typename T>
  explicit JsonValue(T x) : v(std::move(x)) {}
};

// Why a text is not a tree: a fault of the grammar, a 128th nested array or object, or
// a number no double holds. `offset` is the byte where reading stopped (the text's size
// at its end).
enum class JsonTreeFault : uint8_t { Syntax, TooDeep, OutOfRange };
struct JsonTreeProblem {
  JsonTreeFault fault = JsonTreeFault::Syntax;
  size_t offset = 0;
};

// Exactly one JSON value, then only white space; a number written as an integer that
// fits 64 bits stays an integer, any other number becomes a float. The error is the
// reader's "{description} at line L column C"; `problem`, when given, is filled on failure.
Expected<JsonValue> parse_json_tree(std::string_view text, JsonTreeProblem* problem = nullptr);

// Compact text: no white space, members in the tree's (ascending) order, malformed
// UTF-8 in a string written as U+FFFD.
std::string json_tree_text(const JsonValue& j);
void append_json_tree(std::string& out, const JsonValue& j);

}  // namespace vemo
