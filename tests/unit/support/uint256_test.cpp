/*
 * Checks 256-bit unsigned arithmetic against literal limbs, lowest limb first. Division is
 * compared with a table of quotients and remainders, and no row has a zero divisor. Multiplication
 * and power-of-ten scaling then share one value, 10^57, which is scaled up, brought back down and
 * nudged to see whether lost digits are noticed.
 */
#include "support/uint256.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

using Limbs = std::array<uint64_t, 4>;  // little-endian

TEST(Uint256, DivmodMatchesIndependentResults) {
  constexpr uint64_t kAll = UINT64_MAX;
  constexpr uint64_t kTop = 0x8000000000000000u;
  struct Case {
    // In each row num = quot * den + rem with rem below den. For example, 2^256-1 over 2^64+1
    // gives (2^64-1)(2^128+1), limbs {kAll, 0, kAll, 0}, and leaves nothing.
    Limbs num, den, quot, rem;
  } cases[] = {
      // The first estimate of a quotient digit is one too large: the add-back step.
      {{0xa83d171a4221aa5e, kAll, 0x7fffffffffffffff, 0},
       {0x8000000000000001, 0x8000000000000001, 1, 0},
       {0x5555555555555554, 0, 0, 0},
       {0x52e7c1c4eccc550a, 0x8000000000000001, 1, 0}},
      {{kAll, 0x1ae21a30b3e6d36c, kAll, kAll},
       {0xd4bdf7c91a26a544, kAll, kAll, 1},
       {0x7fffffffffffffff, 0, 0, 0},
       {0xd4bdf7c91a26a543, 0x30831e4c26d380ca, kAll, 1}},
      {{0x7fffffffffffffff, 0x7fffffffffffffff, kAll, 0x8000000000000001},
       {0xfffffffffffffffe, kAll, kAll, 1},
       {0x4000000000000000, 0, 0, 0},
       {kAll, 0x7fffffffffffffff, kAll, 1}},
      {{0x3daee763e919379a, 0x4a9438be2134630f, kTop, kAll},
       {0x8000000000000001, 0, 1, 0},
       {kAll, 0xfffffffffffffffe, 0, 0},
       {0xbdaee763e919379b, 0xca9438be21346310, 0, 0}},
      {{0, 0, kTop, 0x7fffffffffffffff},
       {1, 0, kTop, 0},
       {0xfffffffffffffffe, 0, 0, 0},
       {2, kAll, 0x7fffffffffffffff, 0}},
      // Two-limb and one-limb divisors.
      {{kAll, kAll, kAll, kAll}, {1, 1, 0, 0}, {kAll, 0, kAll, 0}, {0, 0, 0, 0}},
      {{0xf53400003ade68b1, 0x2874bd8f0601b99c, 0xf77ee6e2d4297fde, 1},
       {0x3e25026110000000, 0x204fce5e, 0, 0},
       {0xf13829cddf400000, 0xf951a9f9c, 0, 0},
       {0x3ade68b1, 0, 0, 0}},
      {{kAll, kAll, kAll, kAll},
       {0x8ac7230489e80000, 0, 0, 0},
       {0x3c4ca40e0ea7cfe9, 0x5663d3c7a0d865ca, 0xd83c94fb6d2ac34a, 1},
       {0x693fcf03e3d7ffff, 0, 0, 0}},
      {{kAll, kAll, kAll, kAll}, {1, 0, 0, 0}, {kAll, kAll, kAll, kAll}, {0, 0, 0, 0}},
      // Dividend equal to or below the divisor.
      {{0x3039, 0, 0, 0x100}, {0x3039, 0, 0, 0x100}, {1, 0, 0, 0}, {0, 0, 0, 0}},
      {{0, 0, 4, 0}, {1, 0, 4, 0}, {0, 0, 0, 0}, {0, 0, 4, 0}},
  };
  for (const auto& c : cases) {
    Uint256 q, r;
    Uint256::divmod(Uint256{c.num}, Uint256{c.den}, q, r);
    // Three rows share the all-ones dividend, so the expected quotient tells them apart, not this
    // message.
    EXPECT_EQ(q.w, c.quot) << std::hex << c.num[3] << ' ' << c.num[2] << ' ' << c.num[1];
    EXPECT_EQ(r.w, c.rem) << std::hex << c.num[3] << ' ' << c.num[2] << ' ' << c.num[1];
  }
}

TEST(Uint256, MultiplyAndScaleByPowersOfTen) {
  const uint128 all = ~uint128(0);
  // The largest product of two 128-bit values still fits: (2^128-1)^2 = 2^256 - 2^129 + 1.
  EXPECT_EQ(Uint256::mul(all, all).w, (Limbs{1, 0, 0xfffffffffffffffe, UINT64_MAX}));

  // 10^57 = 0x28c87cb5c89a2571ebfdcb54864ada834a00000000000000 across three limbs.
  Uint256 x = Uint256::of(1);
  x.mul_pow10(57);
  EXPECT_EQ(x.w, (Limbs{0x4a00000000000000, 0xebfdcb54864ada83, 0x28c87cb5c89a2571, 0}));

  // div_pow10 divides in place, so a copy is used and x stays 10^57 for the sums below.
  Uint256 y = x;
  EXPECT_FALSE(y.div_pow10(57));
  EXPECT_EQ(y.w, (Limbs{1, 0, 0, 0}));

  // A non-zero digit dropped in either the first 19-digit chunk or the rest is reported.
  Uint256 low = Uint256::add(x, Uint256::of(7));
  // The 7 lies below 10^19, so the first chunk drops it.
  EXPECT_TRUE(low.div_pow10(20));
  // 7 * 10^19 passes the first chunk exactly; dividing the remaining 10^38 + 7 by 10 then drops
  // the 7.
  Uint256 high = Uint256::add(x, Uint256::mul(7, kPow10u64[19]));
  EXPECT_TRUE(high.div_pow10(20));
  EXPECT_FALSE(x.div_pow10(20));
}

}  // namespace
}  // namespace vemo
