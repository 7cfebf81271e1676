// Calling function values from beneath the engines: builtins that call back, background
// jobs and the standard library. A native runs here; a tree-walker `Function` and a
// compiled `VmFunction` run on their engine, through the entries that the engine
// installs the first time it runs. Calls between the two engines take the same road.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/call_depth.h"
#include "runtime/outcome.h"
#include "runtime/thread_state.h"
#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

using NamedArgs = std::vector<std::pair<std::string, Value>>;

// Where a call comes from: the scope natives see, and the cancellation token and task
// flag that the evaluator or machine state made for the call takes.
struct CallContext {
  const EnvRef& scope;
  const CancelToken& cancel_token;
  bool in_task;
};

// The recursion error at `limit` calls deep; out of line, so that the frames of a deep
// recursion stay small.
[[gnu::cold, gnu::noinline]] Outcome nesting_limit_error(uint64_t limit);

// The checks every call passes before its callee runs, at the thread's `depth` under
// `limit`: an outcome when one fails. A native counts only past the limit: the machine
// counts no native against it, so one called at the limit (an argument of the call the
// limit refuses, say) runs there on both engines, and what it calls back is refused.
inline std::optional<Outcome> refuse_call(const CancelToken& cancel_token, uint64_t depth, uint64_t limit,
                                          bool native = false) {
  if (cancel_requested(cancel_token)) return Outcome(Signal::cancelled());
  if (depth + (native ? 0 : 1) > limit) return nesting_limit_error(limit);
  if (call_stack_exhausted()) return nesting_limit_error(depth);
  return std::nullopt;
}

// Runs any value as a function on the engine it belongs to; consumes the arguments a
// callee takes. A native that fails leaves the arguments it did not take. `frame` names
// the call on the tree-walker's call stack.
Outcome call_value(const CallContext& from, const Value& callee, std::vector<Value>& args, NamedArgs named,
                   StackFrame frame);

// A function kept to be called later or on another thread (a background job, a request
// handler, a route, the helpers of a parallel map): a native comes back bound to the
// package grants in force now, so that its guards judge them wherever and whenever it
// runs, as a script function runs under those of the package that made it. A native
// handed over by unrestricted code stays unrestricted, whoever calls it. Any other value
// comes back as it is.
Value bound_to_current_grants(Value callable);

// A `NativeFn` with positional arguments only, with the checks of every call, without
// gathering the arguments into a list first.
Outcome call_native_function(const CancelToken& cancel_token, const EnvRef& scope, const Value& callee, Value* args,
                             size_t argc);

// A builtin's loop over its elements turned inside out, so that an engine can make all
// of its calls in one go instead of being entered once per element.
class CallbackLoop {
 public:
  CallbackLoop(size_t argc, bool invoked) : argc(argc), invoked(invoked) {}
  // Puts the next call's `argc` arguments in `args`; false when no call is left.
  virtual bool next(Value* args) = 0;
  // Takes a call's answer; false ends the loop.
  virtual bool take(Value&& answer) = 0;
  // `take`, then `next` when the loop goes on: one call between two calls of the callee.
  // A loop overrides it to have both inlined. Out of line, so that a caller does not
  // guess this one and test for it at every call.
  virtual bool step(Value&& answer, Value* args);

  const size_t argc;  // 1 or 2
  // Each call made with the checks of `call_value`, a cancellation ending the builtin
  // as one, instead of as `call1` or `call2`.
  const bool invoked;

 protected:
  ~CallbackLoop() = default;
};

// Calls one callee again and again for a builtin (`map`, `sort`...) on one evaluator or
// one machine state. Failures come back as `callback_failure` gives them.
class CalleeRunner {
 public:
  virtual ~CalleeRunner() = default;
  virtual Expected<Value> call1(Value&& arg) = 0;
  virtual Expected<Value> call2(Value&& first, Value&& second) = 0;
  // One call as `call_value` makes it with the frame "<builtin>", but on this runner's
  // evaluator or machine state; the failure comes back unrendered.
  virtual Outcome call1_outcome(Value&& arg) = 0;
  // All the calls of `loop`, with the answers and failures the calls one by one would
  // give, ending at the first failure; nothing, before any call, when this runner cannot
  // make them in one go.
  virtual std::optional<Expected<bool>> run_loop(CallbackLoop&) { return std::nullopt; }
};

// What an engine offers for the functions of its own kind.
struct EngineEntries {
  // One call on a new evaluator or machine state, as `call_value` describes it.
  Outcome (*call)(const CallContext& from, const Value& callee, std::vector<Value>& args, NamedArgs named,
                  StackFrame frame) = nullptr;
  // A runner for `callee` over `scope`; `builtin` names the caller on call stacks.
  std::unique_ptr<CalleeRunner> (*runner)(const Value& callee, const EnvRef& scope, std::string_view builtin) = nullptr;
};

// Each engine installs its table once; the tables are then only read.
void install_tree_walker_entries(const EngineEntries* entries);
void install_vm_entries(const EngineEntries* entries);

// The table of the engine that runs `callee` (a `Function` or a `VmFunction`), or null
// when that engine has not run in this process.
const EngineEntries* engine_entries_for(const Value& callee);

}  // namespace vemo
