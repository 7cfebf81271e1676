#include "vm/vm_call.h"

#include <memory>

#include "interpreter/engine_calls.h"
#include "vm/tree_bridge.h"
#include "vm/vm_ops.h"
#include "vm/vm_state.h"

namespace vemo {
namespace {

// Runs the compiled function on a fresh interpreter state over its own globals, with
// the caller's cancellation token; named arguments are matched to its parameters with
// the same checks, in the same order, as the named-call opcode.
Outcome call_from_outside(const CallContext& from, const Value& callee, std::vector<Value>& args, NamedArgs named,
                          StackFrame) {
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
  return vm_error_to_signal(std::move(result.error()));
}

// A compiled callee's failure reaches the builtin's caller as a runtime error without a
// structured value, whichever builtin called it. Out of line: the calls that succeed
// stay small.
[[gnu::noinline]] ErrorText callback_error_text(const VmError& error) {
  (void)take_error_value(error.message);
  return error_text(runtime_error_text(error.message));
}

// One interpreter state for every call of a builtin's compiled callee.
class VmRunner final : public CalleeRunner {
 public:
  VmRunner(const Value& callee, const EnvRef& scope) : callee_(callee), state_(state_for(callee, scope)) {}

  Expected<Value> call1(Value&& arg) override {
    VmResult r = call_vm_closure1(state_, callee_, arg);
    if (r.ok()) [[likely]] return std::move(r.value());
    return callback_error_text(r.error());
  }

  Expected<Value> call2(Value&& first, Value&& second) override {
    VmResult r = call_vm_closure2(state_, callee_, first, second);
    if (r.ok()) [[likely]] return std::move(r.value());
    return callback_error_text(r.error());
  }

  Outcome call1_outcome(Value&& arg) override {
    VmResult r = call_vm_closure1(state_, callee_, arg);
    if (r.ok()) [[likely]] return std::move(r.value());
    return vm_error_to_signal(std::move(r.error()));
  }

 private:
  static VmState state_for(const Value& callee, const EnvRef& scope) {
    const VmClosure& closure = callee.as_vm_function();
    VmState state = new_interpreter_state(closure.globals ? closure.globals : scope);
    state.program = closure.program;
    state.filled_flags = closure.filled_flags;
    return state;
  }

  Value callee_;
  VmState state_;
};

std::unique_ptr<CalleeRunner> new_vm_runner(const Value& callee, const EnvRef& scope, std::string_view) {
  return std::make_unique<VmRunner>(callee, scope);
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
