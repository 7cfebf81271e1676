// How builtins check their argument counts and read their arguments, in the words every
// builtin shares: "{name} takes at most ...", "{name} needs at least {n} argument(s)",
// "{name} needs a list, got {type}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "interpreter/value.h"

namespace vemo {

// The name and registered arity (the largest argument count) of one builtin.
struct BuiltinClosure {
  std::string_view name;
  uint32_t arity = 0;
};

std::string too_many_arguments_text(std::string_view name, size_t max, size_t given);
// `position` counts from 1.
std::string needs_at_least_text(std::string_view name, size_t position);
// "{name} needs a {what}, got {type}"
std::string needs_type_text(std::string_view name, std::string_view what, const Value& v);

}  // namespace vemo
