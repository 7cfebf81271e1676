// Exact rounding of a decimal to an integer, shared by the conversions and the rounding
// builtins so that `int`, `floor`, `ceil` and `round` agree on every decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/decimal.h"

namespace vemo {

enum class RoundMode { TowardZero, Ceiling, Floor, HalfAwayFromZero };

struct RoundedDecimal {
  std::optional<int64_t> value;  // absent when the result leaves the signed 64-bit range
  std::string text;              // the rounded value's digits, "-" first when negative
};

RoundedDecimal round_decimal(const Decimal& d, RoundMode mode);

}  // namespace vemo
