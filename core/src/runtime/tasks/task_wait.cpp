/*
 * Blocks a thread until a task has an outcome, and keeps a counting semaphore that limits running
 * tasks. The dispatcher takes a permit before it starts a task thread, and the thread gives it
 * back just before completing its task.
 */
#include "runtime/tasks/task_wait.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/env.h"

namespace vemo {
namespace {

struct TaskPermits {
  std::mutex lock;
  uint64_t count = 0;
  std::condition_variable freed;
};

TaskPermits& task_permits() {
  // Allocated once and never freed, so detached threads can still use it during process exit.
  static TaskPermits* permits = [] {
    auto* p = new TaskPermits;
    p->count = env_limit("VEMO_MAX_TASKS", 256);
    return p;
  }();
  return *permits;
}

}  // namespace

TaskWait wait_task(TaskState& task, const CancelToken& waiter) {
  std::unique_lock lock(task.lock);
  auto running = [&] { return std::holds_alternative<TaskState::Running>(task.outcome); };
  if (waiter) {
    // The waiter's flag comes first: a cancelled waiter gives up even when the outcome
    // is already there.
    for (;;) {
      if (cancel_requested(waiter)) return TaskWait{};
      if (!running()) break;
      task.done.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    }
  } else {
    task.done.wait(lock, [&] { return !running(); });
  }
  TaskWait out;
  if (const Value* v = std::get_if<Value>(&task.outcome)) {
    out.kind = TaskWait::Kind::Value;
    // Copied under the lock, so another waiter on the same task reads the same outcome.
    out.value = *v;
  } else {
    const auto& failed = std::get<TaskState::Failed>(task.outcome);
    out.kind = TaskWait::Kind::Failed;
    out.message = failed.message;
    out.error_value = failed.error_value;
  }
  return out;
}

void release_task_permit() {
  TaskPermits& p = task_permits();
  {
    std::lock_guard guard(p.lock);
    ++p.count;
  }
  p.freed.notify_one();
}

void acquire_task_permit() {
  TaskPermits& p = task_permits();
  std::unique_lock lock(p.lock);
  // The predicate guards against spurious wakeups and keeps the unsigned count from going below
  // zero.
  p.freed.wait(lock, [&] { return p.count > 0; });
  --p.count;
}

}  // namespace vemo
