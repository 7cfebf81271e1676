/*
 * Everything a builtin needs to take a script function as an argument and call it. The argument
 * checks come first; a call then runs through an evaluator or, for a compiled function held by a
 * CallbackCaller, through a machine state. Whatever comes back is either a value or a signal, and
 * each path turns the signal into error text or, for background calls, into an error value. A
 * CallbackCaller keeps its evaluator and machine state across calls, while invoke_callback and
 * call_in_background build a new evaluator each time.
 */
#include "interpreter/builtins/callbacks.h"

#include <optional>

#include "interpreter/builtins/args.h"
#include "interpreter/function_value.h"
#include "vm/closure.h"
#include "vm/vm_state.h"

namespace vemo {

bool is_callable(const Value& v) {
  return v.is(Tag::Function) || v.is(Tag::NativeFn) || v.is(Tag::VmFunction);
}

// Only an interpreted function can count as async here; native and compiled functions always give
// false.
bool is_async_function(const Value& v) { return v.is(Tag::Function) && v.as_function().is_async; }

// The callback is always the second argument, so a missing one is reported as a count error before
// args[1] is read.
Expected<Value> function_arg(const Value* args, size_t argc, std::string_view name) {
  if (argc < 2) return error_text(needs_at_least_text(name, 2));
  if (!is_callable(args[1])) return error_text(needs_type_text(name, "function", args[1]));
  return args[1];
}

// function_arg runs first, so a value that is no function gets the type error, and only a real
// function is tested for being async.
Expected<Value> sync_function_arg(const Value* args, size_t argc, std::string_view name) {
  auto f = function_arg(args, argc, name);
  if (f && is_async_function(*f)) return error_text(std::string(name) + " does not accept an async callback");
  return f;
}

// Cancellation, a script error and stray control flow such as a signal of another kind all end up
// as error text. The scope is only used to build the evaluator for this one call.
Expected<Value> invoke_callback(const Value& callee, std::vector<Value> args, const EnvRef& scope) {
  Evaluator ev = new_evaluator(scope);
  Outcome out = call_function(ev, callee, std::move(args), {}, StackFrame{"<builtin>", 0, 0});
  if (out.is_value()) return out.take_value();
  Signal sig = out.take_signal();
  switch (sig.kind()) {
    case Signal::Kind::Cancelled:
      return error_text(cancellation_error());
    case Signal::Kind::Error: {
      std::string text = render_runtime_error(sig.err());
      // The text can't carry a structured error value, so the value is parked under the same text.
      // A caller gets it back with take_error_value, as the workers of pmap do; changing the text
      // in between would break that pairing.
      if (sig.err().value) park_error_value(text, std::move(*sig.err().value));
      return error_text(std::move(text));
    }
    default:
      return error_text(control_flow_error(std::move(sig)));
  }
}

// A cancelled background call fails with a map rather than a plain string, so its `kind` field
// tells it apart from an error message.
Value cancelled_error_value() {
  ValueMap m;
  m.set("kind", Value::string("cancelled"));
  m.set("message", Value::string(kCancelledText));
  return Value::map(std::move(m));
}

// The first member of the result says whether the call succeeded, the second holds the answer or
// the error value. C++ exceptions from the call are turned into a failed result too, so they don't
// travel on into the caller.
BackgroundOutcome call_in_background(const EnvRef& scope, const Value& callee, std::vector<Value> args,
                                     CancelToken cancel) {
  Evaluator ev = new_evaluator(scope);
  ev.cancel_token = std::move(cancel);
  ev.in_task = true;
  // Outcome is built inside the try block but read after it, hence the optional; both handlers
  // return, so it is filled when the code below reads it.
  std::optional<Outcome> out;
  try {
    out.emplace(call_function(ev, callee, std::move(args), {}, StackFrame{"<bg>", 0, 0}));
  } catch (const std::exception& e) {
    return {false, Value::string(std::string("task panicked: ") + e.what())};
  } catch (...) {
    return {false, Value::string("task panicked: unknown panic")};
  }
  if (out->is_value()) return {true, out->take_value()};
  Signal sig = out->take_signal();
  switch (sig.kind()) {
    case Signal::Kind::Error:
      // A structured error value is handed over as it is. Without one the bare message is used,
      // not the rendered text that invoke_callback returns.
      if (sig.err().value) return {false, std::move(*sig.err().value)};
      return {false, Value::string(std::move(sig.err().message))};
    case Signal::Kind::Cancelled:
      return {false, cancelled_error_value()};
    default:
      return {false, Value::string(control_flow_error(std::move(sig)))};
  }
}

namespace {

// A callee's answer, or its failure rendered as a runtime error.
Expected<Value> callback_answer(Outcome out) {
  if (out.is_value()) return out.take_value();
  Signal sig = out.take_signal();
  // Only the rendered text survives here; a structured value in the signal is not parked, unlike
  // in invoke_callback.
  if (sig.is_error()) return error_text(render_runtime_error(sig.err()));
  return error_text(control_flow_error(std::move(sig)));
}

// One call through `ev` with the frame the call stack shows for it.
Expected<Value> call_with_frame(Evaluator& ev, const Value& callee, Value arg, std::string_view builtin,
                                const StackFrame& frame) {
  // Refused before the call, so an async callback fails with a clear message and none of its body
  // runs.
  if (is_async_function(callee)) {
    return error_text(std::string(builtin) + ": async callbacks need tasks, which are not available yet");
  }
  std::vector<Value> args;
  args.push_back(std::move(arg));
  return callback_answer(call_function(ev, callee, std::move(args), {}, frame));
}

// Turns a builtin's name into the frame name for the call stack, so `map` becomes `<map>`; the 2
// in the reservation is for the brackets.
StackFrame bracketed_frame(std::string_view builtin) {
  StackFrame frame;
  frame.name.reserve(builtin.size() + 2);
  frame.name += '<';
  frame.name += builtin;
  frame.name += '>';
  return frame;
}

// A compiled callee's failure reaches the builtin's caller as a runtime error without a
// structured value, whichever builtin called it.
ErrorText vm_callback_error_text(VmError error) {
  (void)take_error_value(error.message);
  return error_text(runtime_error_text(error.message));
}

}  // namespace

Expected<Value> call_callback_with_evaluator(Evaluator& ev, const Value& callee, Value arg, std::string_view builtin) {
  return call_with_frame(ev, callee, std::move(arg), builtin, bracketed_frame(builtin));
}

// The frame and evaluator are built once and reused by later calls. A compiled callee also gets a
// machine state, so a non-null vm_ is what call1 and call2 test to pick the compiled path.
CallbackCaller::CallbackCaller(Value callee, const EnvRef& scope, std::string_view builtin)
    : callee_(std::move(callee)), builtin_(builtin), frame_(bracketed_frame(builtin)), ev_(new_evaluator(scope)) {
  if (callee_.is(Tag::VmFunction)) {
    // Read from the member, because the parameter has already been moved from. The closure's own
    // globals win over the caller's scope, which only stands in when the closure has none.
    const VmClosure& closure = callee_.as_vm_function();
    vm_ = std::make_unique<VmState>(new_interpreter_state(closure.globals ? closure.globals : scope));
    vm_->program = closure.program;
    vm_->filled_flags = closure.filled_flags;
  }
}

// Defined here, where VmState is a complete type, as the deleter of the unique_ptr needs.
CallbackCaller::~CallbackCaller() = default;

Expected<Value> CallbackCaller::call1(Value arg) {
  if (vm_) {
    VmResult r = call_vm_closure1(*vm_, callee_, arg);
    if (r.ok()) return std::move(r.value());
    return vm_callback_error_text(std::move(r.error()));
  }
  // A native function takes a pointer and a count, so the single argument is passed in place
  // without building a vector.
  if (callee_.is(Tag::NativeFn)) return callback_answer(call_native_function(ev_, callee_, &arg, 1));
  return call_with_frame(ev_, callee_, std::move(arg), builtin_, frame_);
}

Expected<Value> CallbackCaller::call2(Value first, Value second) {
  if (vm_) {
    VmResult r = call_vm_closure2(*vm_, callee_, first, second);
    if (r.ok()) return std::move(r.value());
    return vm_callback_error_text(std::move(r.error()));
  }
  // The native and interpreted calls take their arguments in different forms, an array or a
  // vector; the lambda brings both to one Outcome. The order of the two arguments is kept in each.
  Outcome out = [&] {
    if (callee_.is(Tag::NativeFn)) {
      Value args[2] = {std::move(first), std::move(second)};
      return call_native_function(ev_, callee_, args, 2);
    }
    std::vector<Value> args;
    args.reserve(2);
    args.push_back(std::move(first));
    args.push_back(std::move(second));
    return call_function(ev_, callee_, std::move(args), {}, StackFrame{std::string(builtin_), 0, 0});
  }();
  if (out.is_value()) return out.take_value();
  return error_text(control_flow_error(out.take_signal()));
}

}  // namespace vemo
