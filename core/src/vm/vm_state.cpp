// Building interpreter states and the entries into the dispatch loop from outside it.
#include "vm/vm_state.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "runtime/arg_binding.h"
#include "runtime/call_depth.h"
#include "support/env.h"
#include "vm/vm_call.h"
#include "vm/vm_ops.h"

namespace vemo {

std::optional<uint64_t> step_budget_from_env() {
  auto text = env_get("VEMO_MAX_STEPS");
  if (!text || !*text) return std::nullopt;
  auto v = parse_unsigned_decimal(**text);
  if (!v || *v == 0) return std::nullopt;
  return v;
}

VmState new_interpreter_state(EnvRef globals) {
  install_vm();
  VmState state;
  state.step_budget = step_budget_from_env();
  state.globals = std::move(globals);
  state.cancel_token = current_cancel_token();
  state.max_depth = max_call_depth();
  state.in_task = current_in_task();
  return state;
}

void FrameStack::grow() {
  const size_t count = size();
  const size_t capacity = std::max<size_t>(16, count * 2);
  auto* fresh = static_cast<VmFrame*>(::operator new(capacity * sizeof(VmFrame)));
  // A call leaves a frame's code and constants as they were: never indeterminate.
  std::memset(static_cast<void*>(fresh), 0, capacity * sizeof(VmFrame));
  for (size_t i = 0; i < count; ++i) {
    ::new (static_cast<void*>(fresh + i)) VmFrame(std::move(begin_[i]));
    begin_[i].~VmFrame();
  }
  ::operator delete(begin_);
  begin_ = fresh;
  top_ = fresh + count;
  end_ = fresh + capacity;
  limit_ = room_ < capacity ? fresh + room_ : end_;
}

bool FrameStack::make_room() {
  if (size() >= room_) return false;
  if (top_ == end_) grow();
  return true;
}

VmExpected<SuppliedArgs> check_arity_and_pad(VmState& state, uint64_t given, std::string_view name,
                                             uint64_t minimum, uint64_t maximum) {
  if (given < minimum || given > maximum) return vm_error_new(arity_error_text(name, minimum, maximum, given));
  state.stack.resize(state.stack.size() + (maximum - given));
  return supplied_args_bitset(maximum, given);
}

namespace {

const FunctionTableRef& empty_table() {
  static const FunctionTableRef table = std::make_shared<const FunctionTable>();
  return table;
}

// Never written: it has no entries.
const FilledFlags& empty_flags() {
  static const FilledFlags flags = new_filled_flags(0);
  return flags;
}

// A run nested under builtins that call back (or under tree-walker code) costs native
// stack on every level whatever the depth limit. Once too little is left, the run fails
// with the recursion error at the depth reached; at the limit itself the loop's own
// check answers.
[[gnu::cold, gnu::noinline]] std::optional<VmError> stack_refusal(const VmState& state) {
  const uint64_t depth = call_nesting_depth();
  if (depth >= state.max_depth) return std::nullopt;
  return vm_error_new(recursion_limit_text(depth));
}

}  // namespace

VmResult run_vm_function(VmState& state, ChunkRef chunk, Value closure, SuppliedArgs args) {
  if (call_stack_exhausted()) [[unlikely]] {
    if (auto refused = stack_refusal(state)) return std::move(*refused);
  }
  FunctionTableRef program = std::move(state.program);
  FilledFlags flags = std::move(state.filled_flags);
  if (!program) program = empty_table();
  if (!flags) flags = empty_flags();
  VmResult result = vm_run(state, chunk, std::move(closure), std::move(args), program, flags);
  state.program = std::move(program);
  state.filled_flags = std::move(flags);
  return result;
}

VmResult call_vm_closure(VmState& state, const Value& callee, std::span<const Value> args) {
  if (call_stack_exhausted()) [[unlikely]] {
    if (auto refused = stack_refusal(state)) return std::move(*refused);
  }
  if (!callee.is(Tag::VmFunction)) return not_callable_error(callee);
  const VmClosure& closure = callee.as_vm_function();
  const CompiledFunction* fn = closure_function(closure);
  if (!fn || !fn->chunk) return vm_internal_error("function index out of range");
  state.stack.clear();
  state.try_handlers.clear();
  state.caught_errors.clear();
  state.stack.assign(args.begin(), args.end());
  SuppliedArgs supplied;
  if (args.size() == fn->param_count) {
    supplied = supplied_args_bitset(fn->param_count, fn->param_count);
  } else {
    auto padded = check_arity_and_pad(state, args.size(), fn->name, fn->required, fn->param_count);
    if (!padded.ok()) {
      state.stack.clear();
      return std::move(padded.error());
    }
    supplied = std::move(padded.value());
  }
  // The function's own names resolve in the scope it was made in. A builtin calls the
  // same callee over and over on one state, so the program, flags and globals are
  // swapped only when they change: each swap is an atomic count.
  EnvRef saved_globals;
  const bool other_globals = closure.globals && closure.globals != state.globals;
  if (other_globals) saved_globals = std::exchange(state.globals, closure.globals);
  if (state.program != closure.program) state.program = closure.program;
  const FilledFlags& flags = closure.filled_flags ? closure.filled_flags : empty_flags();
  if (state.filled_flags != flags) state.filled_flags = flags;
  VmResult result = vm_run(state, fn->chunk, callee, std::move(supplied), state.program, state.filled_flags);
  if (other_globals) state.globals = std::move(saved_globals);
  // An error can leave the run inside another function's program.
  if (!result.ok()) {
    state.program.reset();
    state.filled_flags.reset();
  }
  state.stack.clear();
  return result;
}

}  // namespace vemo
