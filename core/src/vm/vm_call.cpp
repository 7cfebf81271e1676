#include "vm/vm_call.h"

#include <memory>

#include "runtime/builtins/callbacks.h"
#include "runtime/call_depth.h"
#include "runtime/engine_calls.h"
#include "runtime/tasks/task_runtime.h"
#include "vm/run_feed.h"
#include "vm/tree_bridge.h"
#include "vm/vm_ops.h"
#include "vm/vm_state.h"

namespace vemo {
namespace {

// A failure called from a module's code keeps where it happened, below the call that
// `frame` names (the caller puts its own calls before it); any other caller sees it at
// its call.
[[gnu::noinline]] Signal failure_for(VmError error, StackFrame frame) {
  if (!frame.file || error.cancelled) return vm_error_to_signal(std::move(error));
  std::optional<Position> position = error.position;
  SourceFileRef file = error.file;
  std::vector<StackFrame> stack;
  stack.reserve(1 + error.frames.size());
  stack.push_back(std::move(frame));
  for (StackFrame& f : error.frames) stack.push_back(std::move(f));
  Signal signal = vm_error_to_signal(std::move(error));
  EvalError& e = signal.err();
  e.position = position;
  e.file = std::move(file);
  e.stack = std::move(stack);
  return signal;
}

// Runs the compiled function on a fresh interpreter state over its own globals, with
// the caller's cancellation token; named arguments are matched to its parameters with
// the same checks, in the same order, as the named-call opcode.
Outcome call_from_outside(const CallContext& from, const Value& callee, std::vector<Value>& args, NamedArgs named,
                          StackFrame frame) {
  if (cancel_requested(from.cancel_token)) return Signal::cancelled();
  const VmClosure& closure = callee.as_vm_function();
  const CompiledFunction* fn = closure_function(closure);
  if (!fn || !fn->chunk) return vm_error_to_signal(vm_internal_error("function index out of range"));
  VmState state = new_interpreter_state(closure.globals);
  state.program = closure.program;
  state.filled_flags = closure.filled_flags;
  state.cancel_token = from.cancel_token;
  const uint64_t positional = args.size();
  state.stack.reserve(std::max<uint64_t>(fn->param_count, positional + named.size()));
  for (Value& a : args) state.stack.push_back(std::move(a));
  std::vector<std::string> names;
  names.reserve(named.size());
  for (auto& [name, value] : named) {
    names.push_back(std::move(name));
    state.stack.push_back(std::move(value));
  }
  auto bound = bind_named_arguments(state, *fn, positional, names);
  if (!bound.ok()) return vm_error_to_signal(std::move(bound.error()));
  VmResult result = run_vm_function(state, fn->chunk, callee, std::move(bound.value()));
  if (result.ok()) return std::move(result.value());
  return failure_for(std::move(result.error()), std::move(frame));
}

// A compiled callee's failure reaches the builtin's caller as the tree-walker's does.
// Out of line: the calls that succeed stay small.
[[gnu::noinline]] ErrorText callback_error_text(VmError& error) {
  return callback_failure(vm_error_to_signal(std::move(error)));
}

// One interpreter state for every call of a builtin's compiled callee. A callee that
// takes exactly the arguments given runs straight on the state with what was worked out
// once (its chunk, the supplied-arguments bits, the state's program and globals); any
// other call, and every call after a failure, goes through `call_vm_closure`.
class VmRunner final : public CalleeRunner {
 public:
  VmRunner(const Value& callee, const EnvRef& scope, std::string_view builtin)
      : callee_(callee), state_(state_for(callee, scope)), scope_(scope), builtin_(builtin) {
    fn_ = closure_function(callee.as_vm_function());
    if (fn_ && (!fn_->chunk || fn_->chunk->code.empty())) fn_ = nullptr;
  }

  Expected<Value> call1(Value&& arg) override {
    // An async callee's call gives its task, as the tree-walker's runner gives it.
    if (callee_.as_vm_function().is_async) [[unlikely]] {
      std::vector<Value> args;
      args.push_back(std::move(arg));
      return spawn_task(callee_, std::move(args), {}, bracketed_frame(builtin_), scope_);
    }
    if (direct(1)) [[likely]] {
      state_.stack.push_back(std::move(arg));
      return answer(run_direct());
    }
    return answer(call_vm_closure1(state_, callee_, arg));
  }

  Expected<Value> call2(Value&& first, Value&& second) override {
    if (direct(2)) [[likely]] {
      state_.stack.push_back(std::move(first));
      state_.stack.push_back(std::move(second));
      return answer(run_direct());
    }
    return answer(call_vm_closure2(state_, callee_, first, second));
  }

  Outcome call1_outcome(Value&& arg) override {
    VmResult r = call_vm_closure1(state_, callee_, arg);
    if (r.ok()) [[likely]] return std::move(r.value());
    return vm_error_to_signal(std::move(r.error()));
  }

  // One run of the loop for all the calls: each return of the callee hands its answer
  // to the builtin and starts the callee again on the next arguments, so that a call
  // costs no entry into the loop. Only a callee that the calls one by one would run
  // directly; the others go one by one.
  std::optional<Expected<bool>> run_loop(CallbackLoop& loop) override {
    if (!direct(loop.argc)) return std::nullopt;
    if (!loop.invoked) return run_all(loop);
    // `call_value`'s checks before each call, of which only the cancellation can change
    // from one call to the next: the feed looks at it before each.
    const uint64_t depth = call_nesting_depth();
    if (refuse_call(state_.cancel_token, depth, max_call_depth())) return std::nullopt;
    CallDepthScope nesting(depth + 1);
    PackageContextGuard package(nullptr);
    return run_all(loop);
  }

 private:
  Expected<bool> run_all(CallbackLoop& loop) {
    RunFeed feed;
    feed.loop = &loop;
    feed.cancel_token = &state_.cancel_token;
    if (!feed_first_call(feed, state_.stack)) {
      if (feed.cancelled) return error_text(cancellation_error());
      return true;
    }
    state_.feed = &feed;
    VmResult r = run_direct();
    state_.feed = nullptr;
    if (r.ok()) [[likely]] {
      if (feed.cancelled) return error_text(cancellation_error());
      return true;
    }
    failed_ = true;
    state_.stack.clear();
    state_.try_handlers.clear();
    return callback_error_text(r.error());
  }

  static VmState state_for(const Value& callee, const EnvRef& scope) {
    const VmClosure& closure = callee.as_vm_function();
    VmState state = new_interpreter_state(closure.globals ? closure.globals : scope);
    state.program = closure.program;
    state.filled_flags = closure.filled_flags;
    return state;
  }

  // The state is as `state_for` left it and the stack check passes: the run needs no
  // more than the arguments on the stack. Never for an async callee, whose calls give
  // tasks.
  bool direct(uint64_t argc) const {
    return fn_ && !failed_ && fn_->param_count == argc && !fn_->is_async && state_.program && state_.filled_flags &&
           !call_stack_exhausted();
  }

  VmResult run_direct() {
    const uint64_t argc = fn_->param_count;
    if (!state_.caught_errors.empty()) state_.caught_errors.clear();
    return vm_run(state_, fn_->chunk, callee_, SuppliedArgs{{}, (uint64_t{1} << argc) - 1}, state_.program,
                  state_.filled_flags);
  }

  Expected<Value> answer(VmResult r) {
    if (r.ok()) [[likely]] return std::move(r.value());
    // The run may have ended inside another program, with values left on the stack.
    failed_ = true;
    state_.stack.clear();
    state_.try_handlers.clear();
    return callback_error_text(r.error());
  }

  Value callee_;
  VmState state_;
  EnvRef scope_;
  std::string_view builtin_;
  const CompiledFunction* fn_ = nullptr;
  bool failed_ = false;
};

std::unique_ptr<CalleeRunner> new_vm_runner(const Value& callee, const EnvRef& scope, std::string_view builtin) {
  return std::make_unique<VmRunner>(callee, scope, builtin);
}

}  // namespace

void install_vm() {
  static const bool installed = [] {
    static const EngineEntries entries{&call_from_outside, &new_vm_runner};
    install_vm_entries(&entries);
    tree_bridge::install_tree_walker();
    return true;
  }();
  (void)installed;
}

}  // namespace vemo
