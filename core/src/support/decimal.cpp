#include "support/decimal.h"

#include "support/uint256.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <type_traits>

namespace vemo {

static_assert(std::is_trivially_copyable_v<Decimal>);
static_assert(sizeof(Decimal) <= 16);

namespace {

constexpr uint128 kMaxMagnitude = (uint128(1) << 96) - 1;
constexpr unsigned kMaxScale = Decimal::kMaxScale;

// Enough powers for the 29 digits of the largest magnitude.
constexpr std::array<uint128, 30> kPow10u128 = [] {
  std::array<uint128, 30> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

uint128 magnitude(const Decimal& d) { return (uint128(d.hi()) << 64) | d.lo(); }

bool fits_magnitude(const Uint256& v) { return v.fits_u128() && v.low128() <= kMaxMagnitude; }

Decimal make(uint128 mag, unsigned scale, bool negative) {
  return Decimal::from_parts(uint64_t(mag), uint32_t(mag >> 64), uint8_t(scale), negative);
}

bool round_up_half_even(unsigned first_dropped, bool rest_nonzero, bool odd) {
  return first_dropped > 5 || (first_dropped == 5 && (rest_nonzero || odd));
}

// Brings an exact value mag / 10^scale into range: at most kMaxScale fraction digits and
// a 96-bit magnitude, dropping as few digits as possible with one half-even rounding.
std::optional<Decimal> fit(const Uint256& mag, unsigned scale, bool negative) {
  if (scale <= kMaxScale && fits_magnitude(mag)) return make(mag.low128(), scale, negative);
  unsigned drop = scale > kMaxScale ? scale - kMaxScale : 1;
  // A magnitude of bit length L needs at least (L - 97) * log10(2) digits dropped; the
  // factor is rounded down so the estimate never passes the answer.
  const int excess_bits = mag.bit_length() - 97;
  if (excess_bits > 0) drop = std::max(drop, unsigned(excess_bits) * 30102u / 100000u);
  for (; drop <= scale; ++drop) {
    Uint256 q = mag;
    const bool rest = q.div_pow10(drop - 1);
    const unsigned first = unsigned(q.div_small(10));
    if (round_up_half_even(first, rest, q.is_odd())) q = Uint256::add(q, Uint256::of(1));
    if (fits_magnitude(q)) return make(q.low128(), scale - drop, negative);
  }
  return std::nullopt;
}

// Both magnitudes at the larger of the two scales.
unsigned align(const Decimal& a, const Decimal& b, Uint256& ma, Uint256& mb) {
  ma = Uint256::of(magnitude(a));
  mb = Uint256::of(magnitude(b));
  if (a.scale() < b.scale()) ma.mul_pow10(b.scale() - a.scale());
  if (b.scale() < a.scale()) mb.mul_pow10(a.scale() - b.scale());
  return std::max(a.scale(), b.scale());
}

unsigned digit_count(uint128 v) {
  unsigned n = 0;
  while (n < kPow10u128.size() && v >= kPow10u128[n]) ++n;
  return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Decimal Decimal::from_int(int64_t v) {
  const uint64_t mag = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
  return from_parts(mag, 0, 0, v < 0);
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view frac =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() || (point != std::string_view::npos && frac.empty())) return std::nullopt;
  for (char c : whole) {
    if (!is_digit(c)) return std::nullopt;
  }
  for (char c : frac) {
    if (!is_digit(c)) return std::nullopt;
  }

  uint128 mag = 0;
  for (char c : whole) {
    mag = mag * 10 + unsigned(c - '0');
    if (mag > kMaxMagnitude) return std::nullopt;
  }
  size_t scale = 0;
  while (scale < frac.size() && scale < kMaxScale) {
    const uint128 next = mag * 10 + unsigned(frac[scale] - '0');
    if (next > kMaxMagnitude) break;
    mag = next;
    ++scale;
  }
  if (scale == frac.size()) return make(mag, unsigned(scale), negative);

  // Round the dropped digits away; if that overflows, keep one digit fewer.
  for (;;) {
    const unsigned first = unsigned(frac[scale] - '0');
    bool rest = false;
    for (size_t i = scale + 1; i < frac.size() && !rest; ++i) rest = frac[i] != '0';
    const uint128 rounded = mag + (round_up_half_even(first, rest, mag & 1) ? 1 : 0);
    if (rounded <= kMaxMagnitude) return make(rounded, unsigned(scale), negative);
    if (scale == 0) return std::nullopt;
    --scale;
    mag /= 10;
  }
}

std::string Decimal::to_string() const {
  // Digits are written backwards; 29 magnitude digits at most, or scale + 1 with padding.
  char digits[kMaxScale + 2];
  size_t n = 0;
  const uint128 mag = magnitude(*this);
  // Two 64-bit halves avoid a 128-bit division per digit.
  uint64_t low = uint64_t(mag % kPow10u64[19]);
  uint64_t high = uint64_t(mag / kPow10u64[19]);
  do {
    digits[n++] = char('0' + low % 10);
    low /= 10;
  } while (high != 0 ? n < 19 : low != 0);
  for (; high != 0; high /= 10) digits[n++] = char('0' + high % 10);
  while (n <= scale_) digits[n++] = '0';

  std::string out;
  out.reserve(n + 2);
  if (negative_) out.push_back('-');
  for (size_t i = n; i-- > 0;) {
    out.push_back(digits[i]);
    if (i == scale_ && i != 0) out.push_back('.');
  }
  return out;
}

double Decimal::to_double() const {
  const uint128 mag = magnitude(*this);
  if (mag < (uint128(1) << 53) && scale_ <= 22) {
    // Both operands are exact doubles, so the one IEEE division is correctly rounded.
    static constexpr std::array<double, 23> kPow10 = {
        1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double v = double(uint64_t(mag)) / kPow10[scale_];
    return negative_ ? -v : v;
  }
  // from_chars rounds correctly and, unlike strtod, ignores the locale.
  const std::string text = to_string();
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::optional<Decimal> Decimal::add(const Decimal& a, const Decimal& b) {
  Uint256 ma, mb;
  const unsigned scale = align(a, b, ma, mb);
  if (a.is_negative() == b.is_negative()) return fit(Uint256::add(ma, mb), scale, a.is_negative());
  if (Uint256::compare(ma, mb) >= 0) return fit(Uint256::sub(ma, mb), scale, a.is_negative());
  return fit(Uint256::sub(mb, ma), scale, b.is_negative());
}

std::optional<Decimal> Decimal::sub(const Decimal& a, const Decimal& b) {
  return add(a, b.negated());
}

std::optional<Decimal> Decimal::mul(const Decimal& a, const Decimal& b) {
  return fit(Uint256::mul(magnitude(a), magnitude(b)), unsigned(a.scale()) + b.scale(),
             a.is_negative() != b.is_negative());
}

std::optional<Decimal> Decimal::div(const Decimal& a, const Decimal& b) {
  if (b.is_zero()) return std::nullopt;
  const bool negative = a.is_negative() != b.is_negative();
  const unsigned preferred = a.scale() > b.scale() ? a.scale() - b.scale() : 0;
  if (a.is_zero()) return make(0, preferred, false);

  // a / b == num / den with both scales folded into whole numbers.
  Uint256 num = Uint256::of(magnitude(a));
  Uint256 den = Uint256::of(magnitude(b));
  if (b.scale() > a.scale()) num.mul_pow10(b.scale() - a.scale());
  if (a.scale() > b.scale()) den.mul_pow10(a.scale() - b.scale());

  Uint256 whole, rem;
  Uint256::divmod(num, den, whole, rem);
  if (!fits_magnitude(whole)) return std::nullopt;
  // With d integer digits the quotient fits at 29 - d fraction digits or at one fewer.
  const unsigned int_digits = digit_count(whole.low128());
  int scale = int(std::min<unsigned>(kMaxScale, 29 - int_digits));
  for (; scale >= 0; --scale) {
    Uint256 scaled = num;
    scaled.mul_pow10(unsigned(scale));
    Uint256 q;
    Uint256::divmod(scaled, den, q, rem);
    const bool exact = rem.is_zero();
    if (!exact) {
      const int half = Uint256::compare(Uint256::add(rem, rem), den);
      if (half > 0 || (half == 0 && q.is_odd())) q = Uint256::add(q, Uint256::of(1));
    }
    if (!fits_magnitude(q)) continue;
    uint128 mag = q.low128();
    unsigned s = unsigned(scale);
    if (exact) {
      while (s > preferred && mag % 10 == 0) {
        mag /= 10;
        --s;
      }
    }
    return make(mag, s, negative);
  }
  return std::nullopt;
}

std::optional<Decimal> Decimal::rem(const Decimal& a, const Decimal& b) {
  if (b.is_zero()) return std::nullopt;
  Uint256 ma, mb;
  const unsigned scale = align(a, b, ma, mb);
  Uint256 q, r;
  Uint256::divmod(ma, mb, q, r);
  // r is below both aligned magnitudes, one of which was not rescaled, so it fits.
  return make(r.low128(), scale, a.is_negative());
}

int Decimal::compare(const Decimal& a, const Decimal& b) {
  if (a.is_negative() != b.is_negative()) return a.is_negative() ? -1 : 1;
  Uint256 ma, mb;
  align(a, b, ma, mb);
  const int c = Uint256::compare(ma, mb);
  return a.is_negative() ? -c : c;
}

}  // namespace vemo
