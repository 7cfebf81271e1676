#include "support/stack_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <future>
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

// The system shows the first 15 bytes of a long name; the thread knows the whole of it.
TEST(StackThread, DetachedThreadsCarryTheirNames) {
  std::promise<std::pair<std::string, std::string>> names;
  ASSERT_EQ(start_detached_thread(0, "vemo-task-dispatcher", [&] {
              char shown[32] = {};
              pthread_getname_np(pthread_self(), shown, sizeof shown);
              names.set_value({shown, current_thread_name()});
            }),
            0);
  auto [shown, whole] = names.get_future().get();
  EXPECT_EQ(shown, "vemo-task-dispa");
  EXPECT_EQ(whole, "vemo-task-dispatcher");
  EXPECT_EQ(current_thread_name(), "");
  bool ran = false;
  EXPECT_NE(start_detached_thread(SIZE_MAX / 2, "vemo-task", [&] { ran = true; }), 0);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vemo
