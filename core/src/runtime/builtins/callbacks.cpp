/*
 * Calls script functions for the builtins and turns every ending into a value or an error text. A
 * builtin checks the callee with function_arg or sync_function_arg, then calls it once through
 * invoke_callback or call_back, in the background through call_in_background, or repeatedly
 * through a CallbackCaller. The latter reads the cancel token and the in-task flag once, when
 * built, and offers a whole loop to an engine runner before falling back to single calls. A
 * script's own error value does not fit in a text, so it is parked beside the message before the
 * message is returned.
 */
#include "runtime/builtins/callbacks.h"

#include <iterator>
#include <memory>
#include <optional>

#include "runtime/builtins/args.h"
#include "runtime/function_value.h"
#include "runtime/vm_function_value.h"

namespace vemo {

bool is_callable(const Value& v) {
  return v.is(Tag::Function) || v.is(Tag::NativeFn) || v.is(Tag::VmFunction);
}

// A NativeFn matches neither test and so counts as synchronous.
bool is_async_function(const Value& v) {
  if (v.is(Tag::VmFunction)) return v.as_vm_function().is_async;
  return v.is(Tag::Function) && v.as_function().is_async;
}

// The callback is expected in second place, after the data. The result is a Value of its own, so
// it stays usable when args is later moved from.
Expected<Value> function_arg(const Value* args, size_t argc, std::string_view name) {
  if (argc < 2) return error_text(needs_at_least_text(name, 2));
  if (!is_callable(args[1])) return error_text(needs_type_text(name, "function", args[1]));
  return args[1];
}

Expected<Value> sync_function_arg(const Value* args, size_t argc, std::string_view name) {
  auto f = function_arg(args, argc, name);
  if (f && is_async_function(*f)) return error_text(std::string(name) + " does not accept an async callback");
  return f;
}

StackFrame native_site_frame(std::string name) {
  // One "<native>" source with empty text is built on first use and shared by all frames made
  // here, which avoids an allocation per call.
  static const SourceFileRef site = std::make_shared<const SourceFile>(SourceFile{"<native>", ""});
  return StackFrame{std::move(name), 0, 0, site};
}

Expected<Value> invoke_callback(const Value& callee, std::vector<Value> args, const EnvRef& scope) {
  const CancelToken token = current_cancel_token();
  return invoke_callback(callee, std::move(args), scope, token);
}

// Runs the callee under the token it is given instead of the current one; the shorter overload
// passes the current one. An ending that is not a value arrives as a Signal and is sorted below
// into cancellation, error or stray control flow.
Expected<Value> invoke_callback(const Value& callee, std::vector<Value> args, const EnvRef& scope,
                                const CancelToken& cancel) {
  Outcome out =
      call_value(CallContext{scope, cancel, current_in_task()}, callee, args, {}, native_site_frame("<builtin>"));
  if (out.is_value()) return out.take_value();
  Signal sig = out.take_signal();
  switch (sig.kind()) {
    case Signal::Kind::Cancelled:
      return error_text(cancellation_error());
    case Signal::Kind::Error: {
      EvalError& e = sig.err();
      // The failure reads as its message alone, whichever engine ran the callee; where
      // it happened rides beside the text.
      std::string text = render_runtime_error(EvalError{e.message});
      std::optional<Value> value = std::move(e.value);
      // Moving from an optional leaves it engaged, so without the reset the cause parked below
      // would carry a moved-from value.
      e.value.reset();
      if (value) park_error_value(text, std::move(*value));
      park_error_cause(text, std::make_shared<const EvalError>(std::move(e)));
      // The text is moved only now because both parking calls above need to read it.
      return error_text(std::move(text));
    }
    default:
      return error_text(control_flow_error(std::move(sig)));
  }
}

// A failure names the function by its own name, as its arity failure does on the machine.
Expected<Value> call_back(const Value& callee, std::vector<Value> args, const EnvRef& scope) {
  StackFrame frame{callee.is(Tag::Function) ? function_name(callee.as_function()) : "<builtin>", 0, 0};
  return callback_answer(
      call_value(CallContext{scope, current_cancel_token(), current_in_task()}, callee, args, {}, std::move(frame)));
}

// The caller supplies the cancel token, and the in-task flag is set to true instead of being
// inherited from the current context.
TaskOutcome call_in_background(const EnvRef& scope, const Value& callee, std::vector<Value> args,
                               CancelToken cancel) {
  try {
    return task_outcome_of(call_value(CallContext{scope, cancel, true}, callee, args, {}, StackFrame{"<bg>", 0, 0}));
  } catch (...) {
    // Exceptions stop here and become a failed outcome holding a text, while the other call paths
    // in this group have no such catch.
    return {false, Value::string("task panicked: " + panic_message(std::current_exception()))};
  }
}

ErrorText callback_failure(Signal signal) {
  if (signal.is_error()) {
    EvalError& e = signal.err();
    // The value is parked before the next line moves the message away. No cause is parked here,
    // unlike in invoke_callback.
    if (e.value) park_error_value(e.message, std::move(*e.value));
    return error_text(std::move(e.message));
  }
  // A cancelled callee ends the builtin as a cancellation, never as an error that a
  // `try` around the builtin could catch.
  if (signal.kind() == Signal::Kind::Cancelled) return error_text(cancellation_error());
  return error_text(control_flow_error(std::move(signal)));
}

StackFrame bracketed_frame(std::string_view builtin) {
  StackFrame frame;
  frame.name.reserve(builtin.size() + 2);
  frame.name += '<';
  frame.name += builtin;
  frame.name += '>';
  return frame;
}

// The token and the in-task flag are fixed here for the calls that use them later, so they
// describe the place where the caller was built.
CallbackCaller::CallbackCaller(Value callee, const EnvRef& scope, std::string_view builtin)
    : callee_(std::move(callee)),
      builtin_(builtin),
      scope_(scope),
      cancel_token_(current_cancel_token()),
      in_task_(current_in_task()) {
  // Uses the member callee_ because the parameter has already been moved from. Without engine
  // entries for this callee, runner_ is left unset and each() makes its calls one by one.
  if (const EngineEntries* engine = engine_entries_for(callee_)) runner_ = engine->runner(callee_, scope, builtin);
}

CallbackCaller::~CallbackCaller() = default;

// Pulls arguments from the loop with next, calls the callee and hands the answer to take. The
// fallback path returns true both when the items run out and when take stops early; a failing call
// ends it with that error.
Expected<bool> CallbackCaller::each(CallbackLoop& loop) {
  if (runner_) {
    // An empty result means the runner did not handle the loop, and the code below carries on with
    // whatever the loop yields next.
    if (auto done = runner_->run_loop(loop)) return std::move(*done);
  }
  // The two slots are reused and moved from on each turn, so next has to refill them every time.
  Value args[2];
  while (loop.next(args)) {
    Expected<Value> answer = [&]() -> Expected<Value> {
      // An invoked loop goes through call_back, which names a script function in its frame and
      // reads the current cancel token for each call. Other loops use the token captured at
      // construction.
      if (loop.invoked) {
        std::vector<Value> list(std::make_move_iterator(args), std::make_move_iterator(args + loop.argc));
        return call_back(callee_, std::move(list), scope_);
      }
      return loop.argc == 1 ? call1(std::move(args[0])) : call2(std::move(args[0]), std::move(args[1]));
    }();
    if (!answer) return error_text(std::move(answer).error());
    if (!loop.take(std::move(*answer))) break;
  }
  return true;
}

Expected<Value> CallbackCaller::call1_here(Value arg) {
  // A native function reads its argument straight from this stack slot, so no vector is allocated.
  if (callee_.is(Tag::NativeFn)) return callback_answer(call_native_function(cancel_token_, scope_, callee_, &arg, 1));
  std::vector<Value> args;
  args.push_back(std::move(arg));
  return callback_answer(
      call_value(CallContext{scope_, cancel_token_, in_task_}, callee_, args, {}, bracketed_frame(builtin_)));
}

Expected<Value> CallbackCaller::call2_here(Value first, Value second) {
  Outcome out = [&] {
    if (callee_.is(Tag::NativeFn)) {
      Value args[2] = {std::move(first), std::move(second)};
      return call_native_function(cancel_token_, scope_, callee_, args, 2);
    }
    std::vector<Value> args;
    args.reserve(2);
    args.push_back(std::move(first));
    args.push_back(std::move(second));
    // The frame carries the bare builtin name here, while call1_here wraps it in angle brackets.
    return call_value(CallContext{scope_, cancel_token_, in_task_}, callee_, args, {},
                      StackFrame{std::string(builtin_), 0, 0});
  }();
  return callback_answer(std::move(out));
}

}  // namespace vemo
