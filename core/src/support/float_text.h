// The display text of a float: shortest round-trip digits, never exponent form.
#pragma once

#include <string>

namespace vemo {

// 2.0 gives "2", 1e21 "1000000000000000000000", 1e-7 "0.0000001", NaN "NaN",
// the infinities "inf" and "-inf", negative zero "-0".
std::string float_display_text(double v);

}  // namespace vemo
