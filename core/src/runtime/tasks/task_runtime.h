// Async calls: spawning a task, the one dispatcher thread that starts task threads in
// the order tasks were spawned as permits come free, and how a task's ending becomes
// its outcome.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/engine_calls.h"
#include "runtime/outcome.h"
#include "runtime/task_state.h"

namespace vemo {

// How a task ended: its value, or its error as a value (a structured error value or a
// message String).
struct TaskOutcome {
  bool ok = false;
  Value value;
};

// How a call that ran as a task or a background job ended: a cancellation as
// `cancelled_error_value`, a stray `return` or `break` as the error it is.
TaskOutcome task_outcome_of(Outcome out);

// {"kind": "cancelled", "message": "task was cancelled"}: how a cancelled job ends.
Value cancelled_error_value();

// Work run on a task thread, under the task's cancellation flag and in-task mark.
using TaskBody = std::function<TaskOutcome()>;

// Copies the function, the arguments and the caller's scope for the task's thread and
// queues the call; the `Task` value at once. Never fails: every failure becomes the
// task's error outcome.
Value spawn_task(const Value& function, std::vector<Value> args, NamedArgs named, StackFrame frame,
                 const EnvRef& caller_scope);

// Queues `body` for `task`, starting the dispatcher on first use.
void submit_task_job(const Value& task, TaskBody body);

void complete_task(TaskState& task, TaskOutcome outcome);

// A fresh task state, not yet queued.
Value new_task();

// The text of a fault caught inside a task.
std::string panic_message(std::exception_ptr fault);

}  // namespace vemo
