// The handler only wakes the dispatch thread: callbacks run there, not on the thread the
// signal interrupted, so they may take locks that thread holds.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "signal/signal_module.h"

namespace vemo {
namespace {

TEST(SignalDispatch, CallbacksRunOnTheDispatchThread) {
  static std::mutex held;
  static std::atomic<bool> ran{false};
  static std::thread::id ran_on;
  ASSERT_TRUE(signal_add_callback(SIGUSR2, [] {
    // Blocks until the raising thread lets go: run inside the handler, this would hang.
    std::lock_guard guard(held);
    ran_on = std::this_thread::get_id();
    ran = true;
  }));
  {
    std::lock_guard guard(held);
    ASSERT_EQ(::raise(SIGUSR2), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran.load());
  }
  for (int i = 0; i < 200 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(ran.load());
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(SignalDispatch, NamesOfTheTable) {
  EXPECT_EQ(signal_number("usr1"), SIGUSR1);
  EXPECT_EQ(signal_number("quit"), SIGQUIT);
  EXPECT_EQ(signal_number("USR1"), std::nullopt);
  EXPECT_EQ(signal_number("kill"), std::nullopt);
}

}  // namespace
}  // namespace vemo
