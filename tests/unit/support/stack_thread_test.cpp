#include "support/stack_thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace vemo {
namespace {

TEST(StackThread, RunsOnAThreadOfItsOwn) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  int result = 0;
  EXPECT_EQ(start_stack_thread(kEvaluationStackBytes, [&] {
              ran_on = std::this_thread::get_id();
              return 7;
            }, result),
            0);
  EXPECT_EQ(result, 7);
  EXPECT_NE(ran_on, caller);
}

// A stack that cannot be had is reported, never replaced by the caller's own.
TEST(StackThread, AThreadThatCannotStartIsReported) {
  bool ran = false;
  int result = -1;
  EXPECT_NE(start_stack_thread(SIZE_MAX / 2, [&] {
              ran = true;
              return 1;
            }, result),
            0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace vemo
