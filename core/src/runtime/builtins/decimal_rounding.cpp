/*
 * Divides the decimal's unscaled 128-bit magnitude by ten to its scale and lets the mode decide
 * from the remainder whether the whole part grows by one. The sign stays apart until the text and
 * value are built: -2.5 under HalfAwayFromZero gives 2 remainder 5 of 10, so 3, then -3.
 */
#include "runtime/builtins/decimal_rounding.h"

namespace vemo {

RoundedDecimal round_decimal(const Decimal& d, RoundMode mode) {
  using u128 = unsigned __int128;
  u128 mag = (static_cast<u128>(d.hi()) << 64) | d.lo();
  u128 pow = 1;
  for (unsigned i = 0; i < d.scale(); ++i) pow *= 10;
  u128 whole = mag / pow;
  u128 frac = mag % pow;
  bool negative = d.is_negative();
  bool up = false;  // away from zero
  switch (mode) {
    case RoundMode::TowardZero: break;
    case RoundMode::Ceiling: up = frac != 0 && !negative; break;
    case RoundMode::Floor: up = frac != 0 && negative; break;
    case RoundMode::HalfAwayFromZero: up = frac * 2 >= pow && frac != 0; break;
  }
  if (up) ++whole;

  RoundedDecimal out;
  std::string digits;
  u128 rest = whole;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
    rest /= 10;
  } while (rest != 0);
  bool shows_negative = negative && whole != 0;
  out.text = (shows_negative ? "-" : "") + digits;
  constexpr u128 kMaxPositive = static_cast<u128>(INT64_MAX);
  // The negative side reaches one further, as a magnitude of 2^63 fits only as INT64_MIN.
  if (!negative && whole <= kMaxPositive) {
    out.value = static_cast<int64_t>(whole);
  } else if (negative && whole <= kMaxPositive + 1) {
    out.value = static_cast<int64_t>(-static_cast<__int128>(whole));
  }
  return out;
}

}  // namespace vemo
