/*
 * Turns script functions into tasks that run on threads of their own, and lets a script query,
 * cancel or await them. start builds a BackgroundJob from the call's arguments and submits it;
 * run_job then follows its schedule on the task's thread. Job and task share one cancel token:
 * cancel only sets it, and the waiting and repeating code looks at it between steps. status reads
 * the outcome under the task's lock and returns, while result and join_all block until there is
 * one.
 */
#include "bg/bg_module.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/builtins/callbacks.h"
#include "runtime/engine_calls.h"
#include "runtime/task_state.h"
#include "runtime/tasks/task_runtime.h"
#include "runtime/tasks/task_wait.h"
#include "runtime/value_text.h"
#include "native/exports.h"

namespace vemo {
namespace {

enum class Schedule { Now, After, Every };

// What the task thread needs once the native call is over. It is filled in completely before the
// job is submitted.
struct BackgroundJob {
  Schedule schedule = Schedule::Now;
  std::vector<Value> args;
  Value function;
  CancelToken cancel;
  EnvRef scope;
  uint64_t interval_ms = 0;
};

// An error map gives just its "message", so {message: "no file"} becomes "no file"; a map without
// that key is shown whole.
std::string bg_error_text(const Value& error) {
  if (error.is_map()) {
    const Value* message = error.as_map().find("message");
    return display_value(message ? *message : error);
  }
  if (error.is_string()) return std::string(error.as_string());
  return display_value(error);
}

bool cancelled(const BackgroundJob& job) { return job.cancel->load(); }

// Waits out the interval in slices, so a cancel is seen within 20 ms; false when cancelled.
bool wait_interval(const BackgroundJob& job) {
  // The steady clock keeps the wait right when the system time is changed.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(job.interval_ms);
  for (;;) {
    if (cancelled(job)) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    // The last slice is cut to what remains: 50 ms are slept as 20, 20 and about 10. An interval
    // of 0 never gets here.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
  }
  return !cancelled(job);
}

TaskOutcome call(BackgroundJob& job) { return call_in_background(job.scope, job.function, job.args, job.cancel); }

// Cancelling ends the two timed schedules differently: a delayed call that never ran fails with
// the cancelled error, while a repeating job completes with null, as cancelling is its ordinary
// way to stop.
TaskOutcome run_job(BackgroundJob& job) {
  switch (job.schedule) {
    case Schedule::Now: return call(job);
    case Schedule::After:
      if (!wait_interval(job)) return {false, cancelled_error_value()};
      return call(job);
    case Schedule::Every:
      for (;;) {
        // Waiting comes first, so the first call happens one interval after the start. The next
        // wait begins when the call returns: with 100 ms and a call of 30 ms, calls start about
        // every 130 ms.
        if (!wait_interval(job)) return {true, Value::null()};
        TaskOutcome out = call(job);
        // Tested before the outcome, so a call that failed because it was cancelled midway still
        // counts as an ordinary end.
        if (cancelled(job)) return {true, Value::null()};
        if (!out.ok) return out;
      }
  }
  return {true, Value::null()};
}

// The job goes to the task dispatcher like an async call: a task thread of its own, one
// of the task limit's permits, and the task's outcome from what the job returns.
Expected<Value> start(NativeCall& call, Schedule schedule, size_t fn_at) {
  auto job = std::make_shared<BackgroundJob>();
  job->schedule = schedule;
  if (schedule != Schedule::Now) {
    auto ms = call.integer(0, "(ms: Int, fn)");
    if (!ms) return ErrorText{std::move(ms).error()};
    // Negative delays become 0 before the cast; -1 would otherwise turn into an enormous unsigned
    // wait.
    job->interval_ms = static_cast<uint64_t>(std::max<int64_t>(*ms, 0));
  }
  auto function = call.callable(fn_at, "a function");
  if (!function) return ErrorText{std::move(function).error()};
  // Run later on a task thread of its own, a native keeps the grants of who handed it over.
  job->function = bound_to_current_grants(clone_value(**function));
  // Arguments of any other kind are left out, as if none were given.
  if (const Value* args = call.optional(fn_at + 1); args && args->is_list()) job->args = args->as_list();
  Value task = new_task();
  // Token and scope are set before the submission, since the task thread may start at once. The
  // lambda's shared pointer keeps the job alive after this call returns.
  job->cancel = task.as_task().cancel;
  job->scope = call.context();
  submit_task_job(task, [job] { return run_job(*job); });
  return task;
}

Expected<Value> spawn(NativeCall& call) { return start(call, Schedule::Now, 0); }
Expected<Value> after(NativeCall& call) { return start(call, Schedule::After, 1); }
Expected<Value> every(NativeCall& call) { return start(call, Schedule::Every, 1); }

Expected<TaskState*> task_arg(NativeCall& call) {
  auto task = call.tagged(0, Tag::Task, "a task");
  if (!task) return ErrorText{std::move(task).error()};
  return &(*task)->as_task();
}

Expected<Value> cancel(NativeCall& call) {
  auto task = task_arg(call);
  if (!task) return error_text(std::move(task).error());
  (*task)->cancel->store(true);
  return Value::null();
}

Expected<Value> status(NativeCall& call) {
  auto task = task_arg(call);
  if (!task) return error_text(std::move(task).error());
  std::lock_guard guard((*task)->lock);
  if (std::holds_alternative<TaskState::Running>((*task)->outcome)) return Value::string("running");
  if (std::holds_alternative<Value>((*task)->outcome)) return Value::string("completed");
  return Value::string("failed");
}

// Blocks until the task ends. An error value is reduced to its text here, so the caller of result
// or join_all sees the message and not the original map.
Expected<Value> wait_for(TaskState& task) {
  TaskWait w = wait_task(task, nullptr);
  if (w.kind == TaskWait::Kind::Value) return std::move(w.value);
  if (w.error_value) return error_text(bg_error_text(*w.error_value));
  return error_text(std::move(w.message));
}

Expected<Value> result(NativeCall& call) {
  auto task = task_arg(call);
  if (!task) return error_text(std::move(task).error());
  return wait_for(**task);
}

// Waits in list order, so the results line up with the tasks. The first failure returns at once
// without cancelling the later tasks, and an element that is no task is noticed only when its turn
// comes.
Expected<Value> join_all(NativeCall& call) {
  constexpr std::string_view kTasks = "a list of tasks";
  auto list = call.tagged(0, Tag::List, kTasks);
  if (!list) return ErrorText{std::move(list).error()};
  // A copy, so changes made to the script's list during the waits cannot disturb the loop.
  const std::vector<Value> tasks = (*list)->as_list();
  std::vector<Value> out;
  out.reserve(tasks.size());
  for (const Value& t : tasks) {
    if (!t.is(Tag::Task)) return call.needs(kTasks);
    auto v = wait_for(t.as_task());
    if (!v) return v;
    out.push_back(std::move(*v));
  }
  return Value::list(std::move(out));
}

}  // namespace

void module_init_bg(ValueMap& exports) {
  ExportBuilder bg(exports, "bg");
  bg.function("spawn", 1, spawn);
  bg.function("status", 1, status);
  bg.function("result", 1, result);
  bg.function("cancel", 1, cancel);
  bg.function("after", 2, after);
  bg.function("every", 2, every);
  bg.function("join_all", 1, join_all);
}

}  // namespace vemo
