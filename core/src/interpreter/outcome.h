// Outcomes of evaluation and the system-wide error convention. Script errors travel as
// values (a `Signal` carrying an `EvalError`), never as C++ exceptions. Below the
// evaluator a failure is a message text; a structured error value rides beside it in a
// per-thread slot keyed by that text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "interpreter/value.h"

namespace vemo {

struct Position {
  uint32_t line = 0;
  uint32_t col = 0;
};

struct StackFrame {
  std::string name;
  uint32_t line = 0;
  uint32_t col = 0;
};

struct EvalError {
  std::string message;
  std::vector<StackFrame> stack;  // outermost call first
  std::optional<Value> value;
  std::optional<Position> position;
};

class Signal {
 public:
  enum class Kind : uint8_t { Error, Return, Break, Continue, Cancelled };

  static Signal error(EvalError e) {
    Signal s(Kind::Error);
    s.error_ = std::make_unique<EvalError>(std::move(e));
    return s;
  }
  static Signal ret(Value v) {
    Signal s(Kind::Return);
    s.value_ = std::move(v);
    return s;
  }
  static Signal brk(Value v) {
    Signal s(Kind::Break);
    s.value_ = std::move(v);
    return s;
  }
  static Signal cont() { return Signal(Kind::Continue); }
  static Signal cancelled() { return Signal(Kind::Cancelled); }

  Kind kind() const { return kind_; }
  bool is_error() const { return kind_ == Kind::Error; }
  EvalError& err() { return *error_; }
  const EvalError& err() const { return *error_; }
  // The payload of `Return` and `Break`.
  Value& value() { return value_; }

 private:
  explicit Signal(Kind k) : kind_(k) {}
  Kind kind_;
  Value value_;
  std::unique_ptr<EvalError> error_;
};

// The result of every tree-walking evaluation step.
class [[nodiscard]] Outcome {
 public:
  Outcome(Value v) : v_(std::in_place_index<0>, std::move(v)) {}
  Outcome(Signal s) : v_(std::in_place_index<1>, std::move(s)) {}

  bool is_value() const { return v_.index() == 0; }
  Value& value() { return std::get<0>(v_); }
  const Value& value() const { return std::get<0>(v_); }
  Value&& take_value() { return std::get<0>(std::move(v_)); }
  Signal& signal() { return std::get<1>(v_); }
  const Signal& signal() const { return std::get<1>(v_); }
  Signal&& take_signal() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<Value, Signal> v_;
};

// --- structured error values and the per-thread slots ---------------------

// Builds {"kind", "message", extras...}, parks it with the message in this thread's
// pending-error slot (replacing what was there) and returns the message.
std::string make_error_value(std::string_view kind, std::string message,
                             const std::vector<std::pair<std::string, Value>>& extras = {});
// The parked value when the slot's text equals `text` exactly (the slot is emptied).
std::optional<Value> take_error_value(const std::string& text);
// Parks an arbitrary value for `text`, replacing the slot's entry.
void park_error_value(std::string text, Value value);

// The three texts of a cancellation. A cancellation travelling below the evaluator as
// a text, marked so that it turns back into `Cancelled`:
inline constexpr const char* kCancelledText = "task was cancelled";
// A `Cancelled` signal that native code turns into an ordinary error text:
inline constexpr const char* kCancelledSignalText = "task cancelled";
// The machine's cancellation error, which no try handler catches:
inline constexpr const char* kVmCancelledText = "cancelled";

// Returns "task was cancelled" and marks it as this thread's cancellation.
std::string cancellation_error();
bool take_cancel_marker(const std::string& text);

// A failure text becomes `Cancelled` or an `Error` picking up its parked value.
Signal error_outcome(std::string text);
// Any non-value outcome reaching native code becomes a text.
std::string control_flow_error(Signal signal);
std::string render_runtime_error(const EvalError& error);
// "Runtime error: " followed by `message`, with the prefix once: a failure that comes back
// through builtins calling back into each other would otherwise gain one per level.
std::string runtime_error_text(std::string_view message);

}  // namespace vemo
