// Unsigned 256-bit integers for the intermediates of exact decimal arithmetic: products
// of two 96-bit magnitudes and magnitudes rescaled by powers of ten. Header-only so the
// decimal operations inline it; only decimal.cpp and its tests include it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vemo {

__extension__ using uint128 = unsigned __int128;

inline constexpr std::array<uint64_t, 20> kPow10u64 = [] {
  std::array<uint64_t, 20> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

struct Uint256 {
  std::array<uint64_t, 4> w{};  // little-endian 64-bit limbs

  static Uint256 of(uint128 v) { return Uint256{{uint64_t(v), uint64_t(v >> 64), 0, 0}}; }
  bool fits_u128() const { return w[2] == 0 && w[3] == 0; }
  bool fits_u64() const { return w[1] == 0 && fits_u128(); }
  uint128 low128() const { return (uint128(w[1]) << 64) | w[0]; }
  bool is_zero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  bool is_odd() const { return (w[0] & 1) != 0; }

  int bit_length() const {
    for (int i = 3; i >= 0; --i) {
      if (w[i] != 0) return i * 64 + 64 - __builtin_clzll(w[i]);
    }
    return 0;
  }

  static int compare(const Uint256& a, const Uint256& b) {
    for (int i = 3; i >= 0; --i) {
      if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    }
    return 0;
  }

  // Modulo 2^256; callers stay far below it.
  static Uint256 add(const Uint256& a, const Uint256& b) {
    Uint256 r;
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
      const uint128 s = uint128(a.w[i]) + b.w[i] + carry;
      r.w[i] = uint64_t(s);
      carry = uint64_t(s >> 64);
    }
    return r;
  }

  // Requires a >= b.
  static Uint256 sub(const Uint256& a, const Uint256& b) {
    Uint256 r;
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
      const uint128 d = uint128(a.w[i]) - b.w[i] - borrow;
      r.w[i] = uint64_t(d);
      borrow = uint64_t(d >> 64) & 1;
    }
    return r;
  }

  static Uint256 mul(uint128 a, uint128 b) {
    const uint64_t a0 = uint64_t(a), a1 = uint64_t(a >> 64);
    const uint64_t b0 = uint64_t(b), b1 = uint64_t(b >> 64);
    const uint128 p00 = uint128(a0) * b0, p01 = uint128(a0) * b1;
    const uint128 p10 = uint128(a1) * b0, p11 = uint128(a1) * b1;
    const uint128 mid = (p00 >> 64) + uint64_t(p01) + uint64_t(p10);
    const uint128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + uint64_t(p11);
    return Uint256{{uint64_t(p00), uint64_t(mid), uint64_t(high),
                    uint64_t(high >> 64) + uint64_t(p11 >> 64)}};
  }

  // Modulo 2^256; callers stay far below it.
  void mul_small(uint64_t m) {
    uint64_t carry = 0;
    for (auto& limb : w) {
      const uint128 p = uint128(limb) * m + carry;
      limb = uint64_t(p);
      carry = uint64_t(p >> 64);
    }
  }

  void mul_pow10(unsigned k) {
    for (; k >= 19; k -= 19) mul_small(kPow10u64[19]);
    if (k > 0) mul_small(kPow10u64[k]);
  }

  // Divides in place and returns the remainder; d must not be zero.
  uint64_t div_small(uint64_t d) {
    uint64_t rem = 0;
    for (int i = 3; i >= 0; --i) {
      const uint128 cur = (uint128(rem) << 64) | w[i];
      w[i] = uint64_t(cur / d);
      rem = uint64_t(cur % d);
    }
    return rem;
  }

  // Divides by 10^k in place; returns whether a non-zero digit was dropped.
  bool div_pow10(unsigned k) {
    bool dropped = false;
    for (; k >= 19; k -= 19) dropped |= div_small(kPow10u64[19]) != 0;
    if (k > 0) dropped |= div_small(kPow10u64[k]) != 0;
    return dropped;
  }

  // Quotient and remainder; den must not be zero. Multi-limb divisors use Knuth's
  // algorithm D with 64-bit digits.
  static void divmod(const Uint256& num, const Uint256& den, Uint256& quot, Uint256& rem) {
    quot = Uint256{};
    if (compare(num, den) < 0) {
      rem = num;
      return;
    }
    if (num.fits_u128()) {
      const uint128 n = num.low128(), d = den.low128();
      quot = of(n / d);
      rem = of(n % d);
      return;
    }
    if (den.fits_u64()) {
      quot = num;
      rem = of(quot.div_small(den.w[0]));
      return;
    }
    const int n = (den.bit_length() + 63) / 64;
    const int m = (num.bit_length() + 63) / 64 - n;
    // Normalise so the divisor's top limb has its high bit set.
    const int shift = __builtin_clzll(den.w[n - 1]);
    const auto carry_in = [shift](uint64_t lower) { return shift ? lower >> (64 - shift) : 0; };
    std::array<uint64_t, 4> v{};
    std::array<uint64_t, 5> u{};
    for (int i = n - 1; i > 0; --i) v[i] = (den.w[i] << shift) | carry_in(den.w[i - 1]);
    v[0] = den.w[0] << shift;
    u[4] = carry_in(num.w[3]);
    for (int i = 3; i > 0; --i) u[i] = (num.w[i] << shift) | carry_in(num.w[i - 1]);
    u[0] = num.w[0] << shift;

    constexpr uint128 kBase = uint128(1) << 64;
    for (int j = m; j >= 0; --j) {
      const uint128 top = (uint128(u[j + n]) << 64) | u[j + n - 1];
      uint128 qhat = top / v[n - 1];
      uint128 rhat = top % v[n - 1];
      while (qhat >= kBase || qhat * v[n - 2] > ((rhat << 64) | u[j + n - 2])) {
        --qhat;
        rhat += v[n - 1];
        if (rhat >= kBase) break;
      }
      uint64_t borrow = 0, carry = 0;
      for (int i = 0; i < n; ++i) {
        const uint128 p = qhat * v[i] + carry;
        carry = uint64_t(p >> 64);
        const uint128 d = uint128(u[i + j]) - uint64_t(p) - borrow;
        u[i + j] = uint64_t(d);
        borrow = uint64_t(d >> 64) & 1;
      }
      const uint128 d = uint128(u[j + n]) - carry - borrow;
      u[j + n] = uint64_t(d);
      if ((d >> 64) != 0) {
        // The estimate was one too large (rare): add the divisor back once.
        --qhat;
        uint64_t c = 0;
        for (int i = 0; i < n; ++i) {
          const uint128 s = uint128(u[i + j]) + v[i] + c;
          u[i + j] = uint64_t(s);
          c = uint64_t(s >> 64);
        }
        u[j + n] += c;
      }
      quot.w[j] = uint64_t(qhat);
    }
    rem = Uint256{};
    for (int i = 0; i < n; ++i) rem.w[i] = (u[i] >> shift) | (shift ? u[i + 1] << (64 - shift) : 0);
  }
};

}  // namespace vemo
