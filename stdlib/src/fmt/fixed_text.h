// Numbers written with a fixed count of decimals, as fmt.fixed shows them.
#pragma once

#include <cstdint>
#include <string>

#include "support/decimal.h"

namespace vemo {

// The Int as a 64-bit float (beyond 2^53 it loses precision) with exactly `digits`
// decimals.
std::string fixed_int_text(int64_t n, uint32_t digits);
// `x` with exactly `digits` decimals, after rounding x·10^digits half away from zero
// when that product is finite; NaN, inf and -inf as they are.
std::string fixed_float_text(double x, uint32_t digits);
// `d` rounded half away from zero to `digits` places when it has more, then written with
// exactly that many.
std::string fixed_decimal_text(const Decimal& d, uint32_t digits);

}  // namespace vemo
