// Exact decimal numbers: sign, unsigned 96-bit magnitude, scale 0..28.
// value = (negative ? -1 : 1) * magnitude / 10^scale. The scale is kept as written or
// computed (1.50 and 1.5 are different representations of equal values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

class Decimal {
 public:
  static constexpr uint8_t kMaxScale = 28;

  constexpr Decimal() = default;

  // Builds from raw parts; the magnitude is hi:lo (hi holds bits 64..95).
  // Requires scale <= kMaxScale. A zero magnitude is never negative.
  static constexpr Decimal from_parts(uint64_t lo, uint32_t hi, uint8_t scale, bool negative) {
    Decimal d;
    d.lo_ = lo;
    d.hi_ = hi;
    d.scale_ = scale;
    d.negative_ = negative && (lo != 0 || hi != 0);
    return d;
  }
  static Decimal from_int(int64_t v);

  // Parses an optional sign, digits and an optional point followed by digits ("12",
  // "-2.50", "0.001"). Fraction digits beyond what fits are rounded half-even; nullopt
  // when the text is malformed or the integer part does not fit in 96 bits.
  static std::optional<Decimal> parse(std::string_view text);

  // Plain notation with exactly `scale` fraction digits; never exponent form.
  std::string to_string() const;
  double to_double() const;

  // Checked arithmetic. A result that needs more digits than fit is rounded half-even to
  // a smaller scale; nullopt when the magnitude cannot fit even at scale 0, or when the
  // divisor of div/rem is zero.
  static std::optional<Decimal> add(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> sub(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> mul(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> div(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> rem(const Decimal& a, const Decimal& b);

  // Comparison by value: -1, 0 or 1 (1.5 and 1.50 compare equal).
  static int compare(const Decimal& a, const Decimal& b);

  bool is_zero() const { return lo_ == 0 && hi_ == 0; }
  bool is_negative() const { return negative_; }
  uint8_t scale() const { return scale_; }
  uint64_t lo() const { return lo_; }
  uint32_t hi() const { return hi_; }
  Decimal negated() const { return from_parts(lo_, hi_, scale_, !negative_); }

 private:
  uint64_t lo_ = 0;
  uint32_t hi_ = 0;
  uint8_t scale_ = 0;
  bool negative_ = false;
};

}  // namespace vemo
