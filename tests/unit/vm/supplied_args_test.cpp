/*
 * Checks the bitset that records which parameters a call supplied: up to 64 flags sit in the
 * inline `bits` word, while a 65th parameter moves them to a shared vector and leaves the word
 * count in `bits`.
 */
#include "bytecode/supplied_args.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

std::string bits_text(const SuppliedArgs& a, uint64_t count) {
  std::string out;
  for (uint64_t i = 0; i < count; ++i) out += supplied_arg_bit(a, i) ? '1' : '0';
  return out;
}

TEST(SuppliedArgs, FirstGivenBitsAreSet) {
  struct Row {
    uint64_t params, given;
    std::string want;
  };
  for (const Row& r : std::vector<Row>{{3, 0, "000"}, {3, 1, "100"}, {3, 3, "111"}, {1, 1, "1"}}) {
    EXPECT_EQ(bits_text(supplied_args_bitset(r.params, r.given), r.params), r.want) << r.params << " " << r.given;
  }
  // Shifting a 64-bit value by 64 is undefined in C++, so a full word is an edge case for any mask
  // built by shifting.
  EXPECT_EQ(supplied_args_bitset(64, 64).bits, ~uint64_t{0});
  EXPECT_FALSE(supplied_args_bitset(64, 64).words);
}

TEST(SuppliedArgs, SixtyFiveParametersUseTwoSharedWords) {
  SuppliedArgs a = supplied_args_bitset(65, 64);
  ASSERT_TRUE(a.words);
  ASSERT_EQ(a.words->size(), 2u);
  EXPECT_EQ(a.bits, 2u);
  EXPECT_EQ((*a.words)[0], ~uint64_t{0});
  EXPECT_EQ((*a.words)[1], 0u);
  EXPECT_TRUE(supplied_arg_bit(a, 63));
  EXPECT_FALSE(supplied_arg_bit(a, 64));
  // Index 500 lies past the 128 bits of both words and reads as not supplied.
  EXPECT_FALSE(supplied_arg_bit(a, 500));
}

TEST(SuppliedArgs, SettingABitCopiesSharedWords) {
  SuppliedArgs a = supplied_args_bitset(70, 0);
  SuppliedArgs held = a;  // as a frame or try handler keeps it
  // The copy shares its vector with `a`, so the setter must detach before writing or `held` would
  // change too.
  set_supplied_arg_bit(a, 66);
  EXPECT_TRUE(supplied_arg_bit(a, 66));
  EXPECT_FALSE(supplied_arg_bit(held, 66));

  SuppliedArgs small = supplied_args_bitset(3, 0);
  set_supplied_arg_bit(small, 2);
  set_supplied_arg_bit(small, 64);  // beyond the inline word: ignored
  EXPECT_EQ(bits_text(small, 3), "001");
}

}  // namespace
}  // namespace vemo
