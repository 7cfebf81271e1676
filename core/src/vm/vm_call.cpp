#include "vm/vm_call.h"

#include "vm/vm_ops.h"
#include "vm/vm_state.h"

namespace vemo {

Outcome call_vm_function(Evaluator& ev, const Value& callee, std::vector<Value> args, NamedArgs named) {
  if (cancel_requested(ev.cancel_token)) return Signal::cancelled();
  const VmClosure& closure = callee.as_vm_function();
  const CompiledFunction* fn = closure_function(closure);
  if (!fn || !fn->chunk) return vm_error_to_signal(vm_internal_error("function index out of range"));
  VmState state = new_interpreter_state(closure.globals);
  state.program = closure.program;
  state.filled_flags = closure.filled_flags;
  state.cancel_token = ev.cancel_token;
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

}  // namespace vemo
