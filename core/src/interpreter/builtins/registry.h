// The global builtins: the one place where they come into being.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "interpreter/environment.h"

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

}  // namespace vemo
