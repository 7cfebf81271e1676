/*
 * Exercises the hand-over between a submitted task body and the caller that waits for it. A body
 * runs on a task thread under the task's cancel flag, and what it returns or throws is stored as
 * the task's outcome, which wait_task reports as a value, a failure or a cancellation. Threads
 * outlive single tasks, so the last test leaves state behind on purpose and checks that the next
 * body does not see it.
 */
#include "runtime/tasks/task_runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <stdexcept>

#include "runtime/caps.h"
#include "runtime/outcome.h"
#include "runtime/tasks/task_wait.h"
#include "runtime/thread_state.h"
#include "support/stack_thread.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

// `task` stays a local until the wait returns, so the state behind as_task() lives that long. The
// null flag means this waiter has no cancellation of its own.
TaskWait finish(TaskBody body) {
  Value task = new_task();
  submit_task_job(task, std::move(body));
  return wait_task(task.as_task(), nullptr);
}

// A fault inside a task reaches its awaiter as an error; the process goes on.
TEST(TaskRuntime, FaultsBecomeTaskPanics) {
  struct Case {
    TaskBody body;
    const char* message;
  };
  // 42 is not a std::exception and has no what() to quote, so the second row expects a fixed text.
  std::vector<Case> cases = {
      {[]() -> TaskOutcome { throw std::runtime_error("bad state"); }, "task panicked: bad state"},
      {[]() -> TaskOutcome { throw 42; }, "task panicked: unknown panic"},
  };
  for (auto& c : cases) {
    TaskWait w = finish(std::move(c.body));
    ASSERT_EQ(w.kind, TaskWait::Kind::Failed);
    EXPECT_EQ(w.message, c.message);
    EXPECT_FALSE(w.error_value.has_value());
  }
}

TEST(TaskRuntime, BodiesRunOnTaskThreadsUnderTheTasksFlag) {
  Value task = new_task();
  CancelToken flag = task.as_task().cancel;
  submit_task_job(task, [flag] {
    bool mine = current_cancel_token() == flag && current_in_task();
    return TaskOutcome{true, Value::boolean(mine)};
  });
  TaskWait w = wait_task(task.as_task(), nullptr);
  ASSERT_EQ(w.kind, TaskWait::Kind::Value);
  EXPECT_TRUE(w.value.as_bool());
  EXPECT_FALSE(current_in_task());
  // Every await gets the same outcome.
  EXPECT_TRUE(wait_task(task.as_task(), nullptr).value.as_bool());
}

TEST(TaskRuntime, ErrorOutcomesKeepTheirValue) {
  TaskWait w = finish([] { return TaskOutcome{false, M({{"kind", S("io")}, {"message", S("lost")}})}; });
  ASSERT_EQ(w.kind, TaskWait::Kind::Failed);
  ASSERT_TRUE(w.error_value.has_value());
  EXPECT_EQ(w.error_value->as_map().find("kind")->as_string(), "io");
  TaskWait text = finish([] { return TaskOutcome{false, S("plain")}; });
  EXPECT_EQ(text.message, "plain");
}

// A waiter whose own flag is set gives up even when the outcome is there.
TEST(TaskRuntime, ACancelledWaiterGivesUp) {
  Value task = new_task();
  complete_task(task.as_task(), TaskOutcome{true, I(1)});
  auto set = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(wait_task(task.as_task(), set).kind, TaskWait::Kind::Cancelled);
  // The cancelled wait did not use up the outcome: a second wait without a flag still gets 1.
  EXPECT_EQ(wait_task(task.as_task(), nullptr).value.as_int(), 1);
}

// Tasks run one after another share a few threads, and each starts clean: its own flag,
// the thread's name, nothing parked by the task before it.
TEST(TaskRuntime, ThreadsAreReusedAndStartEachTaskClean) {
  int most_on_one_thread = 0;
  for (int i = 0; i < 20; ++i) {
    Value task = new_task();
    CancelToken flag = task.as_task().cancel;
    // Each task is awaited before the next is submitted, so the bodies do not overlap and the
    // shared counter needs no lock.
    submit_task_job(task, [flag, &most_on_one_thread] {
      // Counts per thread: if every task got a thread of its own, this would stay at 1 and the
      // final check would fail.
      thread_local int tasks_here = 0;
      most_on_one_thread = std::max(most_on_one_thread, ++tasks_here);
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      bool clean = current_cancel_token() == flag && current_in_task() && std::string_view(name) == "vemo-task" &&
                   !take_error_value("left over") && !take_cancel_marker("task was cancelled") &&
                   !current_package_context();
      // Parked only after the checks above, for the next task on this thread to trip over if the
      // thread is not reset.
      park_error_value("left over", I(1));
      (void)cancellation_error();
      set_package_context(std::make_shared<PackageContext>());
      return TaskOutcome{true, Value::boolean(clean)};
    });
    TaskWait w = wait_task(task.as_task(), nullptr);
    ASSERT_EQ(w.kind, TaskWait::Kind::Value);
    EXPECT_TRUE(w.value.as_bool()) << i;
  }
  EXPECT_GT(most_on_one_thread, 1);
}

}  // namespace
}  // namespace vemo
