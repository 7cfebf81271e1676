// The global builtins: the one place where they come into being.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/environment.h"

namespace vemo {

// Fills a fresh scope (not yet shared) with the core builtins, the built-in typedefs
// with their variant constructors, `None`, and the module `core` holding all of them.
void register_builtins(Environment& scope);

struct BuiltinSlot {
  std::string_view name;
  uint32_t arity;  // the largest argument count
  bool present;    // false while the builtin's family has not landed
};
// The 99 core builtins in their fixed registration order.
std::span<const BuiltinSlot> builtin_slots();

struct BuiltinVariant {
  std::string_view name;
  std::vector<std::string> fields;
};
struct BuiltinTypedef {
  std::string_view name;
  std::vector<BuiltinVariant> variants;
};
// The built-in type definitions (Result, Option, ...), in registration order.
const std::vector<BuiltinTypedef>& builtin_typedefs();

// Every name that `register_builtins` binds to a native: the present builtins and the
// constructors of the built-in variants (`None` is bound to its value instead).
std::span<const std::string_view> builtin_native_names();

// What `register_builtins` binds, without making any value: each name once, in byte
// order, with its arity when it is bound to a native. The analysis reads this.
struct BuiltinBinding {
  std::string name;
  std::optional<uint32_t> arity;
};
std::vector<BuiltinBinding> builtin_bindings();

// Whether calling `callee` raises its first argument itself (null when there is none),
// as the error's value that `catch` receives unchanged, instead of running a body: a call
// of the builtin `error` (whatever name reaches it) with positional arguments only, on
// both engines. Other natives named "error" are plain calls.
inline bool raises_its_argument(const Value& callee, bool has_named) {
  return callee.is(Tag::NativeFn) && callee.as_native().raises_argument && !has_named;
}

// Whether `callee` is the builtin `push`, under whatever name it is bound: compiled code
// appends to a list in place for it.
bool is_builtin_push(const Value& callee);
// The same for the builtin `string`: compiled code converts an Int or a text in place.
bool is_builtin_string(const Value& callee);
// What the builtin `string` gives for an Int.
Value string_of_int(int64_t i);

}  // namespace vemo
