// The display text of a float: shortest round-trip digits, never in exponent form, no
// ".0" on integral values; "NaN", "inf", "-inf".
#pragma once

#include <string>

namespace vemo {

std::string float_display_text(double f);
void append_float_display(std::string& out, double f);

}  // namespace vemo
