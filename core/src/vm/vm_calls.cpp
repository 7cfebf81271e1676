// Calls that leave the loop (natives, tree-walker functions, tasks) and the matching of
// named arguments to the parameters of a compiled callee.
#include <new>
#include <string>
#include <string_view>

#include "runtime/arg_binding.h"
#include "runtime/builtins/registry.h"
#include "runtime/call_depth.h"
#include "runtime/function_value.h"
#include "runtime/tasks/task_runtime.h"
#include "runtime/value_helpers.h"
#include "vm/vm_data.h"
#include "vm/vm_ops.h"

namespace vemo {

// Carries calls out of the dispatch loop to natives, tree-walker functions and tasks, and lays out
// the arguments of a compiled callee when some are named. Arguments are the top values of the
// shared stack, with named values above the positional ones. take_top moves them into a vector for
// callees that want their own, while call_native hands out a pointer into the stack itself.
// call_value_named chooses by the callee's tag: for a compiled function that is not async it binds
// the arguments and leaves the run to its caller, otherwise it makes the call and pushes the
// result.
std::vector<Value> take_top(ValueStack& stack, size_t n) {
  if (n > stack.size()) n = stack.size();
  // With five values and n = 2, `first` is slot 3, and the result holds slots 3 and 4 in that
  // order.
  auto first = stack.end() - static_cast<ptrdiff_t>(n);
  std::vector<Value> out(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
  stack.erase(first, stack.end());
  return out;
}

// Needs at least argc values on the stack, as `first` is an unsigned difference. The result is
// returned, not pushed.
VmResult call_native(VmState& state, const Value& native, size_t argc, uint64_t depth) {
  const NativeFnObj& fn = native.as_native();
  size_t first = state.stack.size() - argc;
  // Such a native is not run at all: its effect is built here as an error made from its first
  // argument, or from null when it has none.
  if (raises_its_argument(native, false)) [[unlikely]] {
    // The raised value itself reaches `catch`, whatever it is.
    Value raised = argc > 0 ? std::move(state.stack[first]) : Value();
    state.stack.truncate(first);
    VmError e;
    // The text is taken before the value is moved into the error; the other way round it would
    // read a moved-from value.
    e.message = error_message_text(raised);
    e.value = std::move(raised);
    e.at_callee = true;
    return e;
  }
  Expected<Value> result = [&] {
    // The scope object lives as long as the lambda, so the deeper count covers the native's run
    // and not the handling of its result.
    CallDepthScope nesting(depth + 1);
    return fn.func(state.stack.data() + first, argc, state.globals);
  }();
  // A failing native leaves its arguments in place: the error path drops them when it
  // unwinds, after the loop has given a variable moved into the call its value back.
  if (!result.ok()) return vm_error_new(std::move(result).error());
  state.stack.truncate(first);
  return std::move(result.value());
}

VmResult call_native_at(VmState& state, const Value& native, size_t argc, uint64_t depth, const Chunk& chunk,
                        size_t call, uint64_t base) {
  // Relies on call_native keeping a failed native's arguments on the stack, where the give-back
  // can still find them.
  VmResult r = call_native(state, native, argc, depth);
  if (!r.ok()) [[unlikely]]
    give_back_taken_argument(state, chunk, call, base, argc);
  return r;
}

bool append_in_place(Value& list, Value& item) {
  try {
    push_list_item(list.list_mut(), std::move(item));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// True means `arg` now holds a string. For other types, and when memory runs out, the answer is
// false; the new text is built before the assignment, so the integer is then still there.
bool stringify_in_place(Value& arg) {
  if (arg.is_string()) return true;
  if (!arg.is_int()) return false;
  try {
    arg = string_of_int(arg.as_int());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

VmResult call_native_named(VmState& state, const Value& native, std::vector<Value> positional, Value named_map,
                           uint64_t depth) {
  // The native sees the named arguments as one map after the positional ones: two positional
  // values and any number of named ones arrive as three arguments.
  positional.push_back(std::move(named_map));
  Expected<Value> result = [&] {
    CallDepthScope nesting(depth + 1);
    return native.as_native().func(positional.data(), positional.size(), state.globals);
  }();
  if (!result.ok()) return vm_error_new(std::move(result).error());
  return std::move(result.value());
}

VmResult call_tree_walker(VmState& state, Value callee, std::vector<Value> args, NamedArgs named,
                          std::string_view frame_name, uint64_t depth) {
  // An async function returns its task here, so neither `frame_name` nor `depth` plays a part in
  // that case.
  if (callee.as_function().is_async) {
    return spawn_task(callee, std::move(args), std::move(named), StackFrame{"<expr>", 0, 0}, state.globals);
  }
  CallDepthScope nesting(depth + 1);
  Outcome out = call_value(CallContext{state.globals, current_cancel_token(), current_in_task()}, callee, args,
                           std::move(named), StackFrame{std::string(frame_name), 0, 0});
  if (out.is_value()) return out.take_value();
  return vm_error_from_outcome(out.take_signal());
}

// The arguments leave the stack before the call, so a failure leaves none of them there, unlike
// call_native.
VmResult call_tree_walker_on_stack(VmState& state, Value callee, size_t argc, std::string_view frame_name,
                                   uint64_t depth) {
  std::vector<Value> args = take_top(state.stack, argc);
  return call_tree_walker(state, std::move(callee), std::move(args), {}, frame_name, depth);
}

VmResult start_task_on_stack(VmState& state, const Value& callee, size_t argc) {
  // Checked before anything is popped. take_top would cut a too large argc down to the stack's
  // size and start the task with fewer arguments.
  if (argc > state.stack.size() || !callee.is(Tag::VmFunction)) return vm_internal_error("async call without its function");
  std::vector<Value> args = take_top(state.stack, argc);
  return spawn_task(callee, std::move(args), {}, StackFrame{"<expr>", 0, 0}, state.globals);
}

VmError not_callable_error(const Value& callee) { return vm_error_new("Can't call " + std::string(type_name(callee))); }

// Marks an error raised while the callee's arguments were being bound. `failed_callee` is a plain
// pointer that does not keep the chunk alive; a function without a chunk leaves the error
// unmarked.
VmError failed_in_callee(VmError error, const CompiledFunction& fn) {
  if (!fn.chunk) return error;
  error.failed_call = true;
  error.failed_callee = fn.chunk.get();
  return error;
}

// Expects the callee, then ins.y positional values, then one value for each name in the constant
// list ins.x. A result with `function` set still has to be run with `args`; an empty one means the
// call is done and its value is on the stack.
VmExpected<NamedCall> call_value_named(VmState& state, const Chunk& chunk, const Instruction& ins, uint64_t depth) {
  const Value* k = chunk.constants.data();
  if (ins.x >= chunk.constants.size() || !k[ins.x].is_list()) return vm_internal_error("bad named-args constant");
  std::vector<std::string> names;
  names.reserve(k[ins.x].as_list().size());
  for (const Value& n : k[ins.x].as_list()) names.emplace_back(constant_name(n));
  const uint64_t positional = ins.y;
  ValueStack& stack = state.stack;
  // The first test keeps the subtraction from wrapping, and `<=` leaves room for the callee. Two
  // names and one positional value need four slots: with three, 3 - 2 <= 1 fails the call.
  if (stack.size() < names.size() || stack.size() - names.size() <= positional)
    return vm_internal_error("value stack too short");
  NamedCall call;
  Value& target = call.callee;
  {
    // The callee out of its slot, and the arguments down by one.
    Value* at = stack.end() - names.size() - positional - 1;
    target = std::move(*at);
    // Closes the gap the callee left: f, a, b, c becomes a, b, c and a moved-from slot, which the
    // pop removes.
    std::move(at + 1, stack.end(), at);
    stack.pop_back();
  }
  const bool starts_task = target.is(Tag::VmFunction) && target.as_vm_function().is_async;
  if (target.is(Tag::VmFunction) && !starts_task) [[likely]] {
    call.function = closure_function(target.as_vm_function());
    if (!call.function) return vm_internal_error("function index out of range");
    auto bound = bind_named_arguments(state, *call.function, positional, names);
    if (!bound.ok()) return failed_in_callee(std::move(bound.error()), *call.function);
    call.args = std::move(bound.value());
    return call;
  }
  if (target.is(Tag::NativeFn)) {
    const NativeFnObj& native = target.as_native();
    if (!native.accepts_named) return vm_error_new(native.name + "() is a native function and doesn't accept named arguments");
    // Named values lie on top, so they must come off first; the positional ones are then the top
    // of what remains.
    std::vector<Value> values = take_top(stack, names.size());
    std::vector<Value> pos = take_top(stack, positional);
    ValueMap named;
    for (size_t i = 0; i < names.size(); ++i) named.set(names[i], std::move(values[i]));
    auto r = call_native_named(state, target, std::move(pos), Value::map(std::move(named)), depth);
    if (!r.ok()) return std::move(r.error());
    stack.push_back(std::move(r.value()));
    return NamedCall{};
  }
  // Past this point the callee is either an async compiled function or a tree-walker function.
  if (!starts_task && !target.is(Tag::Function)) return not_callable_error(target);
  // A task or a tree-walker call takes the named values paired with their names.
  std::vector<Value> values = take_top(stack, names.size());
  std::vector<Value> pos = take_top(stack, positional);
  NamedArgs pairs;
  pairs.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) pairs.emplace_back(std::move(names[i]), std::move(values[i]));
  if (starts_task) {
    stack.push_back(spawn_task(target, std::move(pos), std::move(pairs), StackFrame{"<expr>", 0, 0}, state.globals));
    return NamedCall{};
  }
  // The name the compiler gave the call: the callee's, when written as a plain name.
  std::string_view frame_name = ins.z < chunk.constants.size() ? constant_name(k[ins.z]) : std::string_view();
  if (frame_name.empty()) frame_name = "<expr>";
  auto r = call_tree_walker(state, std::move(target), std::move(pos), std::move(pairs), frame_name, depth);
  if (!r.ok()) return std::move(r.error());
  stack.push_back(std::move(r.value()));
  return NamedCall{};
}

namespace {

// A compiled function's parameters as the shared binder reads them.
class CompiledParams final : public ParamList {
 public:
  explicit CompiledParams(const CompiledFunction& fn) : ParamList(fn.param_count, fn.required), fn_(fn) {}
  std::string_view name(size_t i) const override {
    // The name list may be absent or shorter than the parameter count; such a parameter gets an
    // empty name.
    const std::vector<std::string>* names = fn_.param_names.get();
    return names && i < names->size() ? std::string_view((*names)[i]) : std::string_view();
  }
  bool has_default(size_t i) const override { return supplied_arg_bit(fn_.defaults, i); }

 private:
  const CompiledFunction& fn_;
};

// Gives every parameter a slot above the positional arguments, then stores each named
// value in its parameter's slot; defaults are left to the compiled code.
class SlotBinder final : public ArgumentSink {
 public:
  SlotBinder(VmState& state, uint64_t positional, uint64_t params, std::vector<Value>& values)
      : state_(state), positional_(positional), params_(params), values_(values) {}

  // Needs positional_ to be no larger than params_. With four parameters and one positional value,
  // three slots are added, and base_ is the slot of parameter 0, found only after the resize.
  void begin() override {
    state_.stack.resize(state_.stack.size() + (params_ - positional_));
    bits = supplied_args_bitset(params_, positional_);
    base_ = state_.stack.size() - params_;
  }

  bool bind(size_t param, ArgSource source) override {
    // Positional values already sit in their slots. A parameter left to its default keeps its new
    // slot and gets no bit here, which tells it apart from one that was passed.
    if (source.kind == ArgSource::Kind::Named) {
      state_.stack[base_ + param] = std::move(values_[source.named]);
      set_supplied_arg_bit(bits, param);
    }
    return true;
  }

  SuppliedArgs bits;

 private:
  VmState& state_;
  uint64_t positional_;
  uint64_t params_;
  std::vector<Value>& values_;
  size_t base_ = 0;
};

}  // namespace

VmExpected<SuppliedArgs> bind_named_arguments(VmState& state, const CompiledFunction& fn, uint64_t positional,
                                              const std::vector<std::string>& names) {
  // The named values must be off the stack before the binder runs, because the parameter slots are
  // added directly above the positional values.
  std::vector<Value> values = take_top(state.stack, names.size());
  CallNames views;
  for (const std::string& name : names) views.add(name);
  CompiledParams params(fn);
  SlotBinder binder(state, positional, fn.param_count, values);
  CallArguments call{fn.name, positional, views.view()};
  if (auto failed = bind_arguments(params, call, binder)) return vm_error_new(std::move(*failed));
  return std::move(binder.bits);
}

}  // namespace vemo
