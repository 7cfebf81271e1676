// The handler only wakes the dispatch thread: callbacks run there, not on the thread the
// signal interrupted, so they may take locks that thread holds.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "harness/std_module.h"
#include "runtime/value_text.h"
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

Expected<Value> call(const ValueMap& exports, std::string_view name, std::vector<Value> args) {
  const Value* fn = exports.find(name);
  EXPECT_TRUE(fn && fn->is(Tag::NativeFn)) << name;
  return fn->as_native().func(args.data(), args.size(), nullptr);
}

std::string shown(const Expected<Value>& r) { return r ? display_value(*r) : "error: " + r.error(); }

// The dispatch thread may queue a signal only after `signal.on` has made the next
// subscription: that subscription must still never receive it.
TEST(SignalDispatch, ASubscriptionMissesSignalsRaisedBeforeIt) {
  ValueMap signal = test::std_module("std.signal");
  const Value both = Value::list({Value::string("int"), Value::string("term")});
  // Installs the handler, so that raising "int" does not end the process.
  auto first = call(signal, "on", {Value::string("int")});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(call(signal, "close", {*first}));
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(call(signal, "raise", {Value::string("int")}));
    auto d = call(signal, "on", {both});
    ASSERT_TRUE(d) << d.error();
    ASSERT_TRUE(call(signal, "raise", {Value::string("term")}));
    ASSERT_EQ(shown(call(signal, "next", {*d, Value::integer(3000)})), "term") << "round " << round;
    ASSERT_EQ(shown(call(signal, "next", {*d, Value::integer(0)})), "null") << "round " << round;
    ASSERT_TRUE(call(signal, "close", {*d}));
  }
}

// `raise` comes back once the name is queued for every subscription there is: a look
// that does not wait, made right after it, finds the name on each.
TEST(SignalDispatch, RaiseReturnsOnceEverySubscriptionHasTheName) {
  ValueMap signal = test::std_module("std.signal");
  auto one = call(signal, "on", {Value::string("usr1")});
  ASSERT_TRUE(one) << one.error();
  auto two = call(signal, "on", {Value::list({Value::string("usr2"), Value::string("usr1")})});
  ASSERT_TRUE(two) << two.error();
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(call(signal, "raise", {Value::string("usr1")}));
    ASSERT_EQ(shown(call(signal, "next", {*one, Value::integer(0)})), "usr1") << "round " << round;
    ASSERT_EQ(shown(call(signal, "next", {*two, Value::integer(0)})), "usr1") << "round " << round;
  }
  ASSERT_TRUE(call(signal, "close", {*one}));
  ASSERT_TRUE(call(signal, "close", {*two}));
}

TEST(SignalDispatch, NamesOfTheTable) {
  EXPECT_EQ(signal_number("usr1"), SIGUSR1);
  EXPECT_EQ(signal_number("quit"), SIGQUIT);
  EXPECT_EQ(signal_number("USR1"), std::nullopt);
  EXPECT_EQ(signal_number("kill"), std::nullopt);
}

}  // namespace
}  // namespace vemo
