// Calls builtins the way the engines do: looked up in a scope that `register_builtins`
// filled, called through their `NativeFn` with an argument array. Results are shown in
// a compact typed form: 1 is an Int, 1.0 a Float, 1.50d a Decimal, "a" a String.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../interpreter/value_builders.h"
#include "runtime/builtins/json_codec.h"
#include "runtime/builtins/registry.h"
#include "runtime/environment.h"
#include "runtime/value_text.h"

namespace vemo::test {

inline std::string show(const Value& v) {
  switch (v.tag()) {
    case Tag::Float: {
      std::string out;
      append_json_float(out, v.as_float());
      if (out == "null") return float_display_text(v.as_float());
      return out;
    }
    case Tag::Decimal: return v.as_decimal().to_string() + "d";
    case Tag::String: return "\"" + std::string(v.as_string()) + "\"";
    case Tag::Range: return range_span_text(v);
    case Tag::List: {
      std::string out = "[";
      for (size_t i = 0; i < v.as_list().size(); ++i) out += (i ? ", " : "") + show(v.as_list()[i]);
      return out + "]";
    }
    case Tag::Map:
    case Tag::Struct: {
      std::string out = v.is_map() ? "{" : v.as_struct().name + "{";
      bool first = true;
      for (const auto* e : v.is_map() ? v.as_map().sorted_entries() : v.as_struct().fields.sorted_entries()) {
        out += (first ? "" : ", ") + e->key + ": " + show(e->value);
        first = false;
      }
      return out + "}";
    }
    default: return display_value(v);
  }
}

inline std::string show(const Expected<Value>& r) { return r ? show(*r) : "error: " + r.error(); }

struct Builtins {
  EnvRef scope = new_root_env();
  Builtins() { register_builtins(*scope); }

  Value fn(std::string_view name) const {
    std::shared_lock guard(scope->lock);
    auto v = get_variable(*scope, name);
    return v ? *v : Value();
  }
  Expected<Value> call(std::string_view name, std::vector<Value> args) const {
    Value f = fn(name);
    if (!f.is(Tag::NativeFn)) return error_text("no builtin " + std::string(name));
    return f.as_native().func(args.data(), args.size(), scope);
  }
  std::string run(std::string_view name, std::vector<Value> args) const { return show(call(name, std::move(args))); }
};

// A native callback made from a C++ function of its arguments.
inline Value native(std::string name, std::function<Expected<Value>(const std::vector<Value>&)> body) {
  return make_native_fn(
      std::move(name),
      [body](Value* args, size_t argc, const EnvRef&) { return body(std::vector<Value>(args, args + argc)); }, 2,
      false);
}

struct Case {
  const char* name;
  std::vector<Value> args;
  std::string want;
};

inline void run_table(const Builtins& b, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string args;
    for (const Value& a : c.args) args += (args.empty() ? "" : ", ") + show(a);
    EXPECT_EQ(b.run(c.name, c.args), c.want) << c.name << "(" << args << ")";
  }
}

}  // namespace vemo::test
