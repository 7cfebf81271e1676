// Calling script functions from native code. A higher-order builtin reads its function
// with `function_arg`, makes one `CallbackCaller` for the whole call and calls through it
// for every element; one-off calls go through `invoke_callback`.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/engine_calls.h"
#include "runtime/outcome.h"
#include "runtime/tasks/task_runtime.h"
#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

bool is_callable(const Value& v);
// A tree-walker `Function` or a compiled `VmFunction` declared async.
bool is_async_function(const Value& v);

// Argument 2 as a `Function`, `NativeFn` or `VmFunction`.
Expected<Value> function_arg(const Value* args, size_t argc, std::string_view name);
// `function_arg`, then the refusal of an async function that every higher-order
// builtin except `map` makes.
Expected<Value> sync_function_arg(const Value* args, size_t argc, std::string_view name);

// One call on a fresh evaluator over `scope`. A failure comes back rendered as a runtime
// error, its structured value and the error itself (its place and calls) parked under
// that text; a cancellation as the cancellation text.
Expected<Value> invoke_callback(const Value& callee, std::vector<Value> args, const EnvRef& scope);
// The same under another cancellation flag than the caller's (none: nothing stops it), for
// callees that the caller's limit must not stop, such as a router's routes under a
// request's time limit.
Expected<Value> invoke_callback(const Value& callee, std::vector<Value> args, const EnvRef& scope,
                                const CancelToken& cancel);

// A call from native code that names a site: under it the machine keeps where its callee
// failed and the calls it went through, as the tree-walker always does.
StackFrame native_site_frame(std::string name);

// One call of a builtin's callback (`cell_update`, `retry`, `pmap`'s workers), with the
// checks of `call_value`: a failure as `callback_failure` gives it, a cancellation ending
// the builtin as one.
Expected<Value> call_back(const Value& callee, std::vector<Value> args, const EnvRef& scope);

// A failure that ends a callback, as the builtin that called it fails: with the error's
// own message, its structured value parked under it, so that a `catch` around the
// builtin sees what the callee raised, whichever engine ran it; a cancellation as the
// cancellation text, which ends the builtin's caller as a cancellation too.
ErrorText callback_failure(Signal signal);

// A callee's answer, or its failure as `callback_failure` gives it.
inline Expected<Value> callback_answer(Outcome out) {
  if (out.is_value()) return out.take_value();
  return callback_failure(out.take_signal());
}

// "<{builtin}>": how a call stack shows the builtin that called a function back.
StackFrame bracketed_frame(std::string_view builtin);

// One call of a background job on the calling thread, which runs it as a task would:
// under the job's cancellation flag, with faults of the callee contained.
TaskOutcome call_in_background(const EnvRef& scope, const Value& callee, std::vector<Value> args,
                                     CancelToken cancel);

// Made once per builtin call and reused for every element: a compiled callee runs on one
// interpreter state for all calls, a tree-walker function on one evaluator.
class CallbackCaller {
 public:
  CallbackCaller(Value callee, const EnvRef& scope, std::string_view builtin);
  ~CallbackCaller();
  CallbackCaller(const CallbackCaller&) = delete;
  CallbackCaller& operator=(const CallbackCaller&) = delete;

  // Inline: a builtin calls them once per element.
  Expected<Value> call1(Value arg) {
    if (runner_) return runner_->call1(std::move(arg));
    return call1_here(std::move(arg));
  }
  // Every call of `loop`, ending at the first failure.
  Expected<bool> each(CallbackLoop& loop);

  // A comparator call; it fails as `call1` does.
  Expected<Value> call2(Value first, Value second) {
    if (runner_) return runner_->call2(std::move(first), std::move(second));
    return call2_here(std::move(first), std::move(second));
  }

 private:
  // A callee that runs here: a native, or a value that is no function.
  Expected<Value> call1_here(Value arg);
  Expected<Value> call2_here(Value first, Value second);

  Value callee_;
  std::string_view builtin_;
  EnvRef scope_;
  CancelToken cancel_token_;
  bool in_task_;
  std::unique_ptr<CalleeRunner> runner_;  // null for a native or a value that is no function
};

}  // namespace vemo
