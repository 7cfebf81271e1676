#include "fmt/fixed_text.h"

#include <charconv>
#include <cmath>

namespace vemo {
namespace {

// The exact decimal text of the double, correctly rounded to `digits` places.
std::string exact_fixed(double x, uint32_t digits) {
  // 309 integer digits at most, a sign and a point.
  std::string out(312 + digits, '\0');
  auto r = std::to_chars(out.data(), out.data() + out.size(), x, std::chars_format::fixed, static_cast<int>(digits));
  out.resize(static_cast<size_t>(r.ptr - out.data()));
  return out;
}

}  // namespace

std::string fixed_int_text(int64_t n, uint32_t digits) { return exact_fixed(static_cast<double>(n), digits); }

std::string fixed_float_text(double x, uint32_t digits) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  const double scale = std::pow(10.0, static_cast<double>(digits));
  const double scaled = x * scale;
  if (std::isfinite(scaled)) x = std::round(scaled) / scale;
  return exact_fixed(x, digits);
}

std::string fixed_decimal_text(const Decimal& d, uint32_t digits) {
  using uint128 = unsigned __int128;
  uint128 magnitude = (static_cast<uint128>(d.hi()) << 64) | d.lo();
  uint8_t scale = d.scale();
  if (scale > digits) {
    uint128 unit = 1;
    for (uint32_t i = digits; i < scale; ++i) unit *= 10;
    const uint128 rest = magnitude % unit;
    magnitude /= unit;
    if (rest * 2 >= unit) ++magnitude;  // halves away from zero
    scale = static_cast<uint8_t>(digits);
  }
  // Rounding to fewer places only shrinks the magnitude, so it still fits 96 bits.
  std::string text = Decimal::from_parts(static_cast<uint64_t>(magnitude), static_cast<uint32_t>(magnitude >> 64),
                                         scale, d.is_negative())
                         .to_string();
  if (scale < digits) {
    if (scale == 0) text += '.';
    text.append(digits - scale, '0');
  }
  return text;
}

}  // namespace vemo
