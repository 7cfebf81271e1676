// Short constructors for values in test tables.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "runtime/value.h"
#include "runtime/value_helpers.h"

namespace vemo::test {

inline Value N() { return Value::null(); }
inline Value B(bool b) { return Value::boolean(b); }
inline Value I(int64_t i) { return Value::integer(i); }
inline Value F(double f) { return Value::floating(f); }
// The parse result is dereferenced without a check, so the text must be a well-formed decimal.
// Trailing zeros survive: D("-1.50") prints back as -1.50, not -1.5.
inline Value D(const char* text) { return Value::decimal(*Decimal::parse(text)); }
// Stops at the first NUL, since the text comes in as a C string; Bytes takes a std::string and so
// can carry one.
inline Value S(const char* text) { return Value::string(std::string(text)); }
inline Value Bytes(std::string data) { return Value::bytes(std::move(data)); }
// start..end as a script makes it; one longer than an Int counts throws, failing the test.
inline Value R(int64_t start, int64_t end) { return make_range_value(I(start), I(end), false).value(); }
// start..=last
inline Value RI(int64_t start, int64_t last) { return make_range_value(I(start), I(last), true).value(); }
inline Value L(std::initializer_list<Value> items) { return Value::list(std::vector<Value>(items)); }
// Entries go in one at a time, so the map keeps the order they are written in, and a repeated key
// keeps its first place with the last value.
inline ValueMap fields(std::initializer_list<std::pair<const char*, Value>> entries) {
  ValueMap m;
  for (const auto& [k, v] : entries) m.set(k, v);
  return m;
}
inline Value M(std::initializer_list<std::pair<const char*, Value>> entries) {
  return Value::map(fields(entries));
}
inline Value St(const char* name, std::initializer_list<std::pair<const char*, Value>> entries) {
  return Value::structure(name, fields(entries));
}

}  // namespace vemo::test
