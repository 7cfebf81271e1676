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
      EXPECT_EQ(f.base, i * 10);
      EXPECT_EQ(f.return_pc(), 1 + i % 7);
      EXPECT_EQ(f.closure.as_list().size(), 1u);
      if (i % 3 == 0) {
        EXPECT_TRUE(f.args.words);
        EXPECT_TRUE(supplied_arg_bit(f.args, 69));
        EXPECT_FALSE(supplied_arg_bit(f.args, 70));
      } else {
        EXPECT_FALSE(f.args.words);
        EXPECT_EQ(f.args.bits, i);
      }
    }
    // A return moves the caller's arguments and closure out before the frame goes.
    Value back = std::move(frames.back().closure);
    SuppliedArgs args = std::move(frames.back().args);
    frames.pop_back();  // emptied: nothing left to release
    frames.pop_back();  // an unwound frame, still holding its own
    EXPECT_EQ(frames.size(), kCount - 2);
    EXPECT_FALSE(closure.is_unique());
  }
  EXPECT_TRUE(closure.is_unique());
  EXPECT_FALSE(wide.words.shared());
}

// A call copies the running context into a frame, which then holds its bitset words and
// closure without a count of its own; a return copies it back over the callee's, with the
// code and constants of its chunk, and gives the caller's next instruction. Through
// growth, and with a frame unwound rather than returned from, nothing is counted twice or
// lost.
TEST(FrameStack, CopiesHandTheirWordsAndClosureOver) {
  Chunk caller;
  caller.code.resize(4);
  caller.constants.push_back(I(7));
  Value closure = L({I(1)});
  SuppliedArgs wide = supplied_args_bitset(100, 70);
  {
    FrameStack frames;
    VmFrame running(SuppliedArgs(wide), &caller, nullptr, 3, Value(closure), false);
    constexpr size_t kCount = 40;
    for (size_t i = 0; i < kCount; ++i) {
      ASSERT_FALSE(frames.at_limit());
      VmFrame& f = frames.push_call(running, caller.code.data() + 1 + i % 3);
      EXPECT_EQ(&f, &frames.back());
      EXPECT_EQ(f.return_pc(), 1 + i % 3);
      // The callee's own: the frame took the caller's without a count.
      new (&running.args) SuppliedArgs{{}, i};
      new (&running.closure) Value(closure);
      running.base = 10 + i;
    }
    EXPECT_TRUE(wide.words.shared());
    for (size_t i = kCount; i-- > 1;) {
      running.closure.~Value();
      running.args.~SuppliedArgs();
      // The callee's code and constants, which the return must not keep.
      running.code = nullptr;
      running.constants = nullptr;
      const Instruction* resume = frames.pop_into(running);
      EXPECT_EQ(resume, caller.code.data() + 1 + i % 3);
      EXPECT_EQ(running.args.bits, i - 1);
      EXPECT_EQ(running.code, caller.code.data());
      EXPECT_EQ(running.constants, caller.constants.data());
    }
    // The first frame, holding the words and closure `running` began with, is unwound.
    frames.pop_back();
    EXPECT_EQ(frames.size(), 0u);
    EXPECT_EQ(running.base, 10u);
  }
  EXPECT_TRUE(closure.is_unique());
  EXPECT_FALSE(wide.words.shared());
}

// A call asks for room before its frame is pushed: the array grows under it as often as
// needed, and exactly `room` frames fit, whether the limit falls inside the first array,
// on a growth or between two.
TEST(FrameStack, TheDepthLimitRefusesTheFrameAfterItsRoom) {
  Chunk caller;
  caller.code.resize(1);
  for (size_t room : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{32}, size_t{33}, size_t{100}}) {
    FrameStack frames(room);
    VmFrame running(SuppliedArgs{}, &caller, nullptr, 0, Value(), false);
    size_t pushed = 0;
    while (!frames.at_limit()) {
      ASSERT_LE(pushed, room);
      frames.push_call(running, caller.code.data());
      ++pushed;
    }
    EXPECT_EQ(pushed, room);
    EXPECT_TRUE(frames.at_limit());  // asked again, still refused
    // A return makes room for one call again.
    if (room > 0) {
      frames.pop_into(running);
      EXPECT_FALSE(frames.at_limit());
      frames.push_call(running, caller.code.data());
      EXPECT_TRUE(frames.at_limit());
    }
    EXPECT_EQ(frames.size(), room);
  }
}

}  // namespace
}  // namespace vemo
