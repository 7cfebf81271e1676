// Calls that leave the loop (natives, tree-walker functions, tasks) and the matching of
// named arguments to the parameters of a compiled callee.
#include <string>

#include "interpreter/function_value.h"
#include "interpreter/value_helpers.h"
#include "vm/vm_ops.h"

namespace vemo {

std::vector<Value> take_top(ValueStack& stack, size_t n) {
  if (n > stack.size()) n = stack.size();
  auto first = stack.end() - static_cast<ptrdiff_t>(n);
  std::vector<Value> out(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
  stack.erase(first, stack.end());
  return out;
}

const CompiledFunction* closure_function(const VmClosure& closure) {
  if (!closure.program || closure.function_index >= closure.program->size()) return nullptr;
  return &(*closure.program)[closure.function_index];
}

VmResult call_native(VmState& state, const Value& native, size_t argc, uint64_t depth) {
  const NativeFnObj& fn = native.as_native();
  size_t first = state.stack.size() - argc;
  if (fn.name == "error") {
    // The raised value itself reaches `catch`, whatever it is.
    Value raised = argc > 0 ? std::move(state.stack[first]) : Value();
    state.stack.truncate(first);
    VmError e;
    e.message = error_message_text(raised);
    e.value = std::move(raised);
    return e;
  }
  Expected<Value> result = [&] {
    VmNestingScope nesting(depth + 1);
    return fn.func(state.stack.data() + first, argc, state.globals);
  }();
  // A failing native leaves its arguments in place: the error path drops them when it
  // unwinds, after the loop has given a variable moved into the call its value back.
  if (!result.ok()) return vm_error_new(std::move(result).error());
  state.stack.truncate(first);
  return std::move(result.value());
}

VmResult call_native_named(VmState& state, const Value& native, std::vector<Value> positional, Value named_map,
                           uint64_t depth) {
  positional.push_back(std::move(named_map));
  Expected<Value> result = [&] {
    VmNestingScope nesting(depth + 1);
    return native.as_native().func(positional.data(), positional.size(), state.globals);
  }();
  if (!result.ok()) return vm_error_new(std::move(result).error());
  return std::move(result.value());
}

namespace {

// Tasks arrive with their own subsystem; until then an async function is refused
// instead of being run synchronously, which would change what the caller gets.
VmResult start_task() {
  return vm_error_new("Calling an async function needs the task runtime, which is not available yet");
}

}  // namespace

VmResult call_tree_walker(VmState& state, Value callee, std::vector<Value> args, NamedArgs named,
                          std::string_view frame_name, uint64_t depth) {
  if (callee.as_function().is_async) return start_task();
  VmNestingScope nesting(depth + 1);
  Evaluator ev = new_evaluator(state.globals);
  Outcome out = call_function(ev, std::move(callee), std::move(args), std::move(named),
                              StackFrame{std::string(frame_name), 0, 0});
  if (out.is_value()) return out.take_value();
  return vm_error_from_outcome(out.take_signal());
}

VmExpected<SuppliedArgs> bind_named_arguments(VmState& state, const CompiledFunction& fn, uint64_t positional,
                                              const std::vector<std::string>& names) {
  std::vector<Value> values = take_top(state.stack, names.size());
  const std::vector<std::string>* params = fn.param_names.get();
  const size_t param_count = params ? params->size() : 0;
  std::vector<size_t> slots;
  slots.reserve(names.size());
  std::vector<bool> named_once(param_count, false);
  for (const std::string& name : names) {
    size_t i = 0;
    while (i < param_count && (*params)[i] != name) ++i;
    if (i == param_count) return vm_error_new("Unknown named argument '" + name + "'");
    if (named_once[i]) return vm_error_new("Parameter '" + name + "' was specified more than once by name");
    named_once[i] = true;
    slots.push_back(i);
  }
  const uint64_t p = fn.param_count;
  const uint64_t total = positional + names.size();
  if (total < fn.required || total > p) return vm_error_new(arity_error_text(fn.name, fn.required, p, total));
  auto padded = check_arity_and_pad(state, positional, fn.name, 0, p);
  if (!padded.ok()) return std::move(padded.error());
  SuppliedArgs bits = std::move(padded.value());
  const size_t base = state.stack.size() - p;
  for (size_t j = 0; j < names.size(); ++j) {
    size_t i = slots[j];
    if (i >= p) return vm_internal_error("parameter names and count disagree");
    if (supplied_arg_bit(bits, i))
      return vm_error_new("Parameter '" + names[j] + "' was passed both positionally and by name");
    state.stack[base + i] = std::move(values[j]);
    set_supplied_arg_bit(bits, i);
  }
  for (uint64_t i = 0; i < p; ++i) {
    if (!supplied_arg_bit(bits, i) && !supplied_arg_bit(fn.defaults, i)) {
      std::string_view param = i < param_count ? std::string_view((*params)[i]) : std::string_view();
      return vm_error_new(missing_argument_text(fn.name, param));
    }
  }
  return bits;
}

}  // namespace vemo
