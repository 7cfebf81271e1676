#include "support/stack_thread.h"

#include "support/native_stack.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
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

// Deeper than the thread's own stack: each level holds 64 KiB, 512 levels 32 MiB.
size_t deep(size_t levels) {
  volatile char room[64 << 10];
  room[0] = static_cast<char>(levels);
  return levels == 0 ? room[0] : 1 + deep(levels - 1) + (room[0] & 0);
}

TEST(OwnStack, RunsOnThisThreadOverAStackOfItsOwn) {
  const auto caller = std::this_thread::get_id();
  const uintptr_t low_here = native_stack_low();
  std::thread::id ran_on;
  uintptr_t low_there = 0;
  size_t depth = 0;
  ASSERT_EQ(run_on_own_stack(kEvaluationStackBytes, [&] {
              ran_on = std::this_thread::get_id();
              low_there = native_stack_low();
              depth = deep(512);
            }),
            0);
  EXPECT_EQ(ran_on, caller);
  EXPECT_EQ(depth, 512u);
  // The recursion guards measured the stack it ran on, and measure this one again after.
  EXPECT_NE(low_there, low_here);
  EXPECT_EQ(native_stack_low(), low_here);
  EXPECT_FALSE(native_stack_below(kTreeWalkStackMargin));
}

TEST(OwnStack, AnExceptionComesBackToTheCaller) {
  EXPECT_THROW(run_on_own_stack(kEvaluationStackBytes, [] { throw std::runtime_error("from the own stack"); }),
               std::runtime_error);
  // Twice in one thread: nothing of the first run is left in the way.
  int runs = 0;
  EXPECT_EQ(run_on_own_stack(kEvaluationStackBytes, [&] { ++runs; }), 0);
  EXPECT_EQ(runs, 1);
}

// The permissions /proc/self/maps shows for the page holding `address`.
std::string permissions_at(uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t low = 0;
    uintptr_t high = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, perms) == 3 && address >= low && address < high)
      return perms;
  }
  return "";
}

TEST(OwnStack, AStackGivenBackServesTheNextRunWithItsGuard) {
  uintptr_t outer = 0;
  uintptr_t nested = 0;
  ASSERT_EQ(run_on_own_stack(kEvaluationStackBytes, [&] {
              outer = native_stack_low();
              EXPECT_EQ(run_on_own_stack(kEvaluationStackBytes, [&] { nested = native_stack_low(); }), 0);
            }),
            0);
  // A run inside a run has a stack of its own.
  EXPECT_NE(nested, outer);
  uintptr_t again = 0;
  size_t depth = 0;
  ASSERT_EQ(run_on_own_stack(kEvaluationStackBytes, [&] {
              again = native_stack_low();
              depth = deep(512);
            }),
            0);
  EXPECT_EQ(depth, 512u);
  // Below the stack, still, the page an overflow runs into.
  EXPECT_EQ(permissions_at(again - 1), "---p");
  EXPECT_EQ(permissions_at(again), "rw-p");
}

TEST(OwnStack, AStackThatCannotBeMappedIsReported) {
  bool ran = false;
  EXPECT_NE(run_on_own_stack(SIZE_MAX / 2, [&] { ran = true; }), 0);
  EXPECT_FALSE(ran);
}

// The system refuses names longer than 15 bytes; a long name is shown by its head.
TEST(StackThread, DetachedThreadsCarryTheirNames) {
  std::promise<std::string> names;
  ASSERT_EQ(start_detached_thread(0, "vemo-task-dispatcher", [&] {
              char shown[32] = {};
              pthread_getname_np(pthread_self(), shown, sizeof shown);
              names.set_value(shown);
            }),
            0);
  EXPECT_EQ(names.get_future().get(), "vemo-task-dispa");
  bool ran = false;
  EXPECT_NE(start_detached_thread(SIZE_MAX / 2, "vemo-task", [&] { ran = true; }), 0);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vemo
