#include <gtest/gtest.h>

#include "../interpreter/value_builders.h"
#include "vm/vm_state.h"

namespace vemo {
namespace {
using namespace test;

// Frames pushed past several growths keep what they hold, and every way out of the
// stack lets go of it.
TEST(FrameStack, FramesKeepTheirCallersThroughGrowthAndReleaseThem) {
  Chunk caller;
  caller.code.resize(8);
  Value closure = L({I(1)});
  SuppliedArgs wide = supplied_args_bitset(100, 70);
  {
    FrameStack frames;
    constexpr size_t kCount = 70;
    for (size_t i = 0; i < kCount; ++i) {
      SuppliedArgs args = i % 3 == 0 ? wide : SuppliedArgs{{}, i};
      Value held = closure;
      VmFrame& f = frames.emplace_back(std::move(args), &caller, caller.code.data() + 1 + i % 7, i * 10, std::move(held),
                                       false);
      EXPECT_EQ(&f, &frames.back());
    }
    ASSERT_EQ(frames.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) {
      const VmFrame& f = frames[i];
      EXPECT_EQ(f.caller_base, i * 10);
      EXPECT_EQ(f.return_pc(), 1 + i % 7);
      EXPECT_EQ(f.caller_closure.as_list().size(), 1u);
      if (i % 3 == 0) {
        EXPECT_TRUE(f.caller_args.words);
        EXPECT_TRUE(supplied_arg_bit(f.caller_args, 69));
        EXPECT_FALSE(supplied_arg_bit(f.caller_args, 70));
      } else {
        EXPECT_FALSE(f.caller_args.words);
        EXPECT_EQ(f.caller_args.bits, i);
      }
    }
    // A return moves the caller's arguments and closure out before the frame goes.
    Value back = std::move(frames.back().caller_closure);
    SuppliedArgs args = std::move(frames.back().caller_args);
    frames.pop_emptied();
    frames.pop_back();  // an unwound frame, still holding its own
    EXPECT_EQ(frames.size(), kCount - 2);
    EXPECT_FALSE(closure.is_unique());
  }
  EXPECT_TRUE(closure.is_unique());
  EXPECT_FALSE(wide.words.shared());
}

}  // namespace
}  // namespace vemo
