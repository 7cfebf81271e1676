// Waiting for a task's outcome and the process-wide task permits that a task gives
// back while it waits for another task.
#pragma once

#include <optional>
#include <string>

#include "runtime/task_state.h"

namespace vemo {

struct TaskWait {
  enum class Kind { Value, Failed, Cancelled };
  Kind kind = Kind::Cancelled;
  Value value;                       // Kind::Value
  std::string message;               // Kind::Failed
  std::optional<Value> error_value;  // Kind::Failed, when the task raised a value
};

// Waits until the task has an outcome; with a waiter token the wait wakes every 10 ms
// and gives up once the token is set. The outcome stays with the task.
TaskWait wait_task(TaskState& task, const CancelToken& waiter);

// TASK_PERMITS: created on first use from VEMO_MAX_TASKS (default 256).
void release_task_permit();
void acquire_task_permit();

}  // namespace vemo
