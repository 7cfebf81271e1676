#include "support/float_text.h"

#include <charconv>
#include <cmath>

namespace vemo {

std::string float_display_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest text that reads back exactly;
  // the longest (the smallest subnormal) needs under 330 characters.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace vemo
