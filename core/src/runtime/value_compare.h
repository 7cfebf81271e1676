// Deep equality, the partial order of values, and the decimal/float mixing check.
#pragma once

#include <optional>

#include "runtime/value.h"

namespace vemo {

enum class Order { Less, Equal, Greater };

// Deep equality behind ==, containment, search and literal patterns. Never fails; any
// nesting depth is safe.
bool values_equal(const Value& a, const Value& b);

// The partial order behind <, >, <=, >=, sorting, min and max; nullopt when the two are
// not comparable.
std::optional<Order> order_values(const Value& a, const Value& b);

// True when the two put a float against a decimal anywhere, walking lists by position
// and maps and same-named structs by common key.
bool mixes_decimal_and_float(const Value& a, const Value& b);

}  // namespace vemo
