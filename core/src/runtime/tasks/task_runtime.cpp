#include "runtime/tasks/task_runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/parked_errors.h"
#include "runtime/tasks/deep_copy.h"
#include "runtime/tasks/task_wait.h"
#include "runtime/thread_state.h"
#include "support/files.h"
#include "support/spare_threads.h"
#include "support/stack_thread.h"

namespace vemo {
namespace {

constexpr size_t kTaskStackBytes = size_t{256} << 20;

struct TaskJob {
  Value task;
  TaskBody body;
  // A job's thread runs beside the one that queued it: a background job on that
  // thread's own globals, a task on copies that a function it is handed may lead out
  // of. It is counted from before it is queued, by the thread that queues it, until
  // its body is done.
  std::unique_ptr<SideBySideThreads> beside;
};

// The dispatcher's queue: any number of senders, one receiver. Never destroyed, since
// task threads may outlive the static destructors.
struct JobQueue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<TaskJob> jobs;
  bool running = false;
};

// A task thread with nothing to do waits a moment for the next task before it ends.
SpareThreads& task_threads() {
  static auto* threads = new SpareThreads(kTaskStackBytes, "vemo-task", std::chrono::milliseconds(100));
  return *threads;
}

void run_job(TaskJob& job) {
  TaskState& state = job.task.as_task();
  current_cancel_token() = state.cancel;
  current_in_task() = true;
  TaskOutcome outcome;
  try {
    outcome = job.body();
  } catch (...) {
    outcome = TaskOutcome{false, Value::string("task panicked: " + panic_message(std::current_exception()))};
  }
  job.body = nullptr;
  job.beside.reset();
  current_cancel_token() = nullptr;
  current_in_task() = false;
  set_package_context(nullptr);
  forget_parked_errors();
  release_task_permit();
  complete_task(state, std::move(outcome));
  job.task = Value();
}

[[noreturn]] void task_dispatcher(JobQueue& queue) {
  for (;;) {
    TaskJob job;
    {
      std::unique_lock lock(queue.lock);
      queue.ready.wait(lock, [&] { return !queue.jobs.empty(); });
      job = std::move(queue.jobs.front());
      queue.jobs.pop_front();
    }
    // Later jobs wait in the queue meanwhile: threads start in the order of spawning.
    acquire_task_permit();
    Value task = job.task;
    auto holder = std::make_shared<TaskJob>(std::move(job));
    int err = task_threads().run([holder] { run_job(*holder); });
    if (err != 0) {
      holder.reset();
      release_task_permit();
      complete_task(task.as_task(), TaskOutcome{false, Value::string("couldn't spawn task thread: " + os_error_text(err))});
    }
  }
}

// The queue with its dispatcher started, or null when the dispatcher could not start.
JobQueue* task_jobs() {
  static JobQueue* queue = [] {
    auto* q = new JobQueue;
    int err = start_detached_thread(0, "vemo-task-dispatcher", [q] { task_dispatcher(*q); });
    q->running = err == 0;
    return q;
  }();
  return queue->running ? queue : nullptr;
}

}  // namespace

TaskOutcome task_outcome_of(Outcome out) {
  if (out.is_value()) return {true, out.take_value()};
  Signal sig = out.take_signal();
  switch (sig.kind()) {
    case Signal::Kind::Error:
      if (sig.err().value) return {false, std::move(*sig.err().value)};
      return {false, Value::string(std::move(sig.err().message))};
    case Signal::Kind::Cancelled: return {false, cancelled_error_value()};
    default: return {false, Value::string(control_flow_error(std::move(sig)))};
  }
}

Value cancelled_error_value() {
  ValueMap m;
  m.set("kind", Value::string("cancelled"));
  m.set("message", Value::string(kCancelledText));
  return Value::map(std::move(m));
}

std::string panic_message(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "unknown panic";
  }
}

Value new_task() { return Value::adopt(Tag::Task, new TaskState); }

void complete_task(TaskState& task, TaskOutcome outcome) {
  {
    std::lock_guard guard(task.lock);
    if (outcome.ok) {
      task.outcome = std::move(outcome.value);
    } else {
      TaskState::Failed failed;
      if (outcome.value.is_string()) {
        failed.message = outcome.value.as_string();
      } else {
        failed.error_value = std::move(outcome.value);
      }
      task.outcome = std::move(failed);
    }
  }
  task.done.notify_all();
}

void submit_task_job(const Value& task, TaskBody body) {
  JobQueue* queue = task_jobs();
  if (!queue) {
    complete_task(task.as_task(), TaskOutcome{false, Value::string("task dispatcher stopped unexpectedly")});
    return;
  }
  {
    std::lock_guard guard(queue->lock);
    queue->jobs.push_back(TaskJob{task, std::move(body), std::make_unique<SideBySideThreads>(1)});
  }
  queue->ready.notify_one();
}

namespace {

// Everything a task's call owns: the copies made for its thread.
struct TaskCall {
  Value function;
  std::vector<Value> args;
  NamedArgs named;
  StackFrame frame;
  EnvRef scope;
  CopiedGraph copies;
  CancelToken cancel;
};

TaskOutcome run_task(TaskCall& call) {
  std::optional<Outcome> out;
  out.emplace(call_value(CallContext{call.scope, call.cancel, true}, call.function, call.args, std::move(call.named),
                         std::move(call.frame)));
  TaskOutcome outcome = task_outcome_of(std::move(*out));
  out.reset();
  call.function = Value();
  call.args.clear();
  call.scope.reset();
  release_or_keep_copies(std::move(call.copies));
  return outcome;
}

}  // namespace

Value spawn_task(const Value& function, std::vector<Value> args, NamedArgs named, StackFrame frame,
                 const EnvRef& caller_scope) {
  auto call = std::make_shared<TaskCall>();
  CopyContext ctx;
  call->function = deep_copy_value(ctx, function);
  call->args.reserve(args.size());
  for (const Value& arg : args) call->args.push_back(deep_copy_value(ctx, arg));
  args.clear();
  call->named.reserve(named.size());
  for (auto& [name, value] : named) call->named.emplace_back(std::move(name), deep_copy_value(ctx, value));
  named.clear();
  call->frame = std::move(frame);
  if (caller_scope) call->scope = copy_environment(ctx, caller_scope);
  call->copies = take_copies(ctx);
  Value task = new_task();
  call->cancel = task.as_task().cancel;
  submit_task_job(task, [call] { return run_task(*call); });
  return task;
}

}  // namespace vemo
