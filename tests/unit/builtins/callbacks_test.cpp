/*
 * Checks how builtins take a function argument and call it back. The argument check comes first;
 * the call then goes through invoke_callback, a CallbackCaller that keeps one callee for repeated
 * calls, or call_in_background. Errors come back as text, and a structured error is parked under
 * that rendered text until take_error_value fetches it, so a test needs the exact text to reach
 * the value. Cancellation comes from a shared flag, either installed by a guard or handed to the
 * job.
 */
#include "runtime/builtins/callbacks.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "builtin_harness.h"
#include "runtime/outcome.h"

namespace vemo {
namespace {
using namespace test;

TEST(Callbacks, FunctionArgumentTable) {
  Value args_ok[] = {L({}), Builtins().fn("len")};
  EXPECT_TRUE(function_arg(args_ok, 2, "map"));
  // A range is reported as a list, and a secret only as a secret, so the message doesn't tell what
  // it holds.
  struct Case {
    Value second;
    const char* want;
  } cases[] = {
      {N(), "map needs a function, got null"},         {I(5), "map needs a function, got int"},
      {R(0, 1), "map needs a function, got list"},     {S("f"), "map needs a function, got string"},
      {Value::secret(I(1)), "map needs a function, got secret"},
  };
  for (const Case& c : cases) {
    Value args[] = {L({}), c.second};
    EXPECT_EQ(show(function_arg(args, 2, "map")), std::string("error: ") + c.want);
  }
  // The array still holds two values, but the count passed is 1, so the check has to go by the
  // count.
  EXPECT_EQ(show(function_arg(args_ok, 1, "map")), "error: map needs at least 2 argument(s)");
}

TEST(Callbacks, InvokeCallbackRendersErrorsAndParksTheirValue) {
  Builtins b;
  Value raises = native("raises", [](const std::vector<Value>&) -> Expected<Value> {
    return error_text(make_error_value("fs", "gone", {}));
  });
  auto r = invoke_callback(raises, {I(1)}, b.scope);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Runtime error: gone");
  // The lookup key is the rendered text with its prefix, while the parked value keeps the bare
  // message "gone".
  auto parked = take_error_value(r.error());
  ASSERT_TRUE(parked);
  EXPECT_EQ(show(*parked), "{kind: \"fs\", message: \"gone\"}");

  Value ok = native("ok", [](const std::vector<Value>& a) -> Expected<Value> { return Value::integer(a.size()); });
  EXPECT_EQ(show(invoke_callback(ok, {I(1), I(2)}, b.scope)), "2");
  EXPECT_EQ(show(invoke_callback(I(3), {}, b.scope)), "error: Runtime error: Can't call int");
}

// Every way a builtin calls back ends it as a cancellation, which the caller's engine
// turns back into one: never an error text that a `try` would catch.
TEST(Callbacks, ACancelledCallerGetsTheCancellationText) {
  Builtins b;
  // The flag is set before the first call, so all three call paths must report cancellation
  // although the callback itself would succeed.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  CancelTokenGuard guard(flag);
  Value ok = native("ok", [](const std::vector<Value>& a) -> Expected<Value> { return a[0]; });
  auto r = invoke_callback(ok, {I(1)}, b.scope);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "task was cancelled");
  EXPECT_TRUE(take_cancel_marker(r.error()));

  CallbackCaller caller(ok, b.scope, "filter");
  auto one = caller.call1(I(1));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "task was cancelled");
  EXPECT_TRUE(take_cancel_marker(one.error()));
  auto two = caller.call2(I(1), I(2));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), "task was cancelled");
  EXPECT_TRUE(take_cancel_marker(two.error()));
}

TEST(Callbacks, BackgroundJobsEndWithTheirErrorAsAValue) {
  Builtins b;
  // The flag starts clear so that the table's jobs run to their end; the same flag is set
  // afterwards for the cancelled job.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  Value ok = native("ok", [](const std::vector<Value>& a) -> Expected<Value> { return a[0]; });
  Value fs_error = native("fs", [](const std::vector<Value>&) -> Expected<Value> {
    return error_text(make_error_value("fs", "missing", {{"path", Value::string("/x")}}));
  });
  Value plain = native("plain", [](const std::vector<Value>&) -> Expected<Value> { return error_text("x"); });
  Value throws = native("throws", [](const std::vector<Value>&) -> Expected<Value> {
    throw std::runtime_error("bad state");
  });
  // A structured error stays a map with its extra fields, a plain error text becomes a string, and
  // a C++ exception is caught and turned into a string too.
  struct Case {
    Value callee;
    bool ok;
    std::string want;
  } cases[] = {
      {ok, true, "7"},
      {fs_error, false, "{kind: \"fs\", message: \"missing\", path: \"/x\"}"},
      {plain, false, "\"x\""},
      {throws, false, "\"task panicked: bad state\""},
  };
  for (const Case& c : cases) {
    TaskOutcome out = call_in_background(b.scope, c.callee, {I(7)}, flag);
    EXPECT_EQ(out.ok, c.ok) << c.want;
    EXPECT_EQ(show(out.value), c.want);
  }
  flag->store(true);
  TaskOutcome cancelled = call_in_background(b.scope, ok, {I(7)}, flag);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(show(cancelled.value), "{kind: \"cancelled\", message: \"task was cancelled\"}");
}

}  // namespace
}  // namespace vemo
