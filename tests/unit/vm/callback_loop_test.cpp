// A builtin's loop of calls to a compiled callee, run in one go on the machine.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "../interpreter/value_builders.h"
#include "runtime/builtins/callbacks.h"
#include "runtime/builtins/registry.h"
#include "runtime/outcome.h"
#include "runtime/thread_state.h"
#include "runtime/value_text.h"
#include "driver/runner.h"

namespace vemo {
namespace {
using namespace test;

// Folds `held` into the answer `calls` times; the call numbered `cancel_at` (from 1)
// cancels the task before the machine starts it.
struct Folding final : CallbackLoop {
  Folding(Value held, int calls, int cancel_at, std::atomic<bool>* flag)
      : CallbackLoop(2, true), held(std::move(held)), calls(calls), cancel_at(cancel_at), flag(flag) {}
  bool next(Value* args) override {
    if (made == calls) return false;
    if (++made == cancel_at) flag->store(true);
    args[0] = acc;
    args[1] = held;
    return true;
  }
  bool take(Value&& answer) override {
    acc = std::move(answer);
    ++taken;
    return true;
  }
  Value held;
  const int calls;
  const int cancel_at;
  std::atomic<bool>* flag;
  Value acc = Value::integer(0);
  int made = 0;
  int taken = 0;
};

TEST(CallbackLoop, EveryCallsArgumentsAreLetGoWhetherTheLoopEndsOrIsCancelled) {
  auto callee = run_source("fn(acc, xs) acc + xs[0] + xs[1]", std::nullopt);
  ASSERT_TRUE(callee.ok()) << callee.error();
  ASSERT_TRUE(callee->is(Tag::VmFunction));
  EnvRef scope = new_root_env();
  register_builtins(*scope);
  struct Case {
    int cancel_at;  // 0: never
    int taken;
    const char* acc;
  } cases[] = {{0, 5, "15"}, {3, 2, "6"}, {1, 0, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancel_at);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    CancelTokenGuard guard(flag);
    Value held = L({I(1), I(2)});
    Folding loop(held, 5, c.cancel_at, flag.get());
    CallbackCaller caller(*callee, scope, "reduce");
    Expected<bool> done = caller.each(loop);
    if (c.cancel_at == 0) {
      EXPECT_TRUE(done.ok()) << done.error();
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_TRUE(take_cancel_marker(done.error())) << done.error();
    }
    EXPECT_EQ(loop.taken, c.taken);
    EXPECT_EQ(display_value(loop.acc), c.acc);
    // Only the loop and this test hold the list: no call left it on the machine's stack.
    loop.held = Value();
    EXPECT_TRUE(held.is_unique());
  }
}

}  // namespace
}  // namespace vemo
