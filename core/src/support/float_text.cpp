#include "support/float_text.h"

#include <charconv>
#include <cmath>

namespace vemo {

void append_float_display(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
    return;
  }
  // Fixed notation at the shortest round-trip precision: 1e21 and 1e-7 come out in full.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

std::string float_display_text(double f) {
  std::string out;
  append_float_display(out, f);
  return out;
}

}  // namespace vemo
