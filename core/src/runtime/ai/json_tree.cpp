/*
 * Converts a parsed JSON tree into a runtime value by visiting the alternative each node holds.
 * Arrays and objects recurse through the same function, so stack use grows with nesting depth.
 */
#include "runtime/ai/json_tree.h"

#include <limits>

namespace vemo {

Value json_to_value(const JsonValue& j) {
  struct Convert {
    Value operator()(std::monostate) { return Value(); }
    Value operator()(bool b) { return Value::boolean(b); }
    Value operator()(int64_t i) { return Value::integer(i); }
    Value operator()(uint64_t u) {
      // The bound is inclusive: 9223372036854775807 stays an integer, while 9223372036854775808
      // does not fit int64_t and becomes a double, which can round large values.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Value::integer(static_cast<int64_t>(u));
      return Value::floating(static_cast<double>(u));
    }
    Value operator()(double d) { return Value::floating(d); }
    Value operator()(const std::string& s) { return Value::string(s); }
    Value operator()(const JsonValue::Array& a) {
      std::vector<Value> items;
      items.reserve(a.size());
      for (const JsonValue& e : a) items.push_back(json_to_value(e));
      return Value::list(std::move(items));
    }
    Value operator()(const JsonValue::Object& o) {
      ValueMap m;
      m.reserve(o.size());
      for (const auto& [k, e] : o) m.set(k, json_to_value(e));
      return Value::map(std::move(m));
    }
  };
  return std::visit(Convert{}, j.v);
}

}  // namespace vemo
