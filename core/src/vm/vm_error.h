// The virtual machine's error record and its constructors. A failure inside the
// dispatch loop becomes a `VmError`; the error path gives it a position and a call stack
// and hands it to the newest try handler or out of the loop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/outcome.h"
#include "runtime/value.h"

namespace vemo {

struct Chunk;

struct VmError {
  std::string message;
  std::vector<StackFrame> frames;  // oldest call first; empty until the error path fills it
  std::optional<Value> value;      // the structured error value
  std::optional<Position> position;
  SourceFileRef file;  // where `position` lies
  std::shared_ptr<const EvalError> cause;  // as `EvalError::cause`
  // `frames` hold only the calls below one this run made: the error path puts that
  // call's site in the first and this run's own calls before it.
  bool callee_frames = false;
  bool cancelled = false;
  // `error(v)`: raised at the callee as written, not at the call's own place.
  bool at_callee = false;
  // Failed the call it is placed at from inside the callee, `failed_callee`, whose
  // frame the call stack shows.
  bool failed_call = false;
  const Chunk* failed_callee = nullptr;
};

template <class T>
class [[nodiscard]] VmExpected {
 public:
  VmExpected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  VmExpected(VmError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  VmError& error() { return std::get<1>(v_); }
  const VmError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, VmError> v_;
};
using VmResult = VmExpected<Value>;

// An error text from anywhere below the machine: the thread's cancellation marker
// becomes the cancellation error, any other text picks up its parked structured value.
VmError vm_error_new(std::string message);
// The same without the cancellation test.
VmError vm_error_from_text(std::string message);
// "VM internal error: {detail}": faults of malformed code, never with a value.
VmError vm_internal_error(std::string_view detail);
// "cancelled", with the cancelled flag; no try handler catches it.
VmError cancelled_error();
// The failure outcome of a tree-walker call. Its position and calls are kept when they
// reach into a module, so that the report shows the module's code; otherwise the error
// path gives it the position of the instruction that made the call.
VmError vm_error_from_outcome(Signal signal);

// What the interpreter core keeps of a machine error: message and structured value.
std::pair<std::string, std::optional<Value>> vm_error_into_eval_error(VmError error);
EvalError eval_error_from_text(std::string message);
// A machine error as the `Signal` a tree-walker call returns: `Cancelled`, or an
// `Error` without the machine's frames and position.
Signal vm_error_to_signal(VmError error);

// What `catch` receives: the structured value, else the message as a string.
Value catch_value(const VmError& error);

}  // namespace vemo
