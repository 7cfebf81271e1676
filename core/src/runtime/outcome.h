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

#include "runtime/value.h"

namespace vemo {

struct Position {
  uint32_t line = 0;
  uint32_t col = 0;
};

// A script file other than the program's main file, as error reports name and quote it.
// The text is the one that ran, kept so that a report never quotes a changed file.
struct SourceFile {
  std::string name;  // relative to the working directory when it lies below it
  std::string text;
  // The module's path as it was loaded: the relative imports of its code start from its
  // directory, whoever calls that code. None for text that is no module's file.
  std::optional<std::string> path = {};
};
// Null stands for the program's main file.
using SourceFileRef = std::shared_ptr<const SourceFile>;

struct StackFrame {
  std::string name;
  uint32_t line = 0;
  uint32_t col = 0;
  SourceFileRef file = nullptr;  // where the call site lies
};

struct EvalError {
  std::string message;
  std::vector<StackFrame> stack;  // outermost call first
  std::optional<Value> value;
  std::optional<Position> position;
  SourceFileRef file = nullptr;  // where `position` lies
  // When this error is the failed load of a module: the module's own error, whose first
  // call is "<import>", at the import once the engine that ran it has placed it there.
  // When it is the failure of a script function that native code called back: that
  // function's own error. The report shows where it went wrong.
  std::shared_ptr<const EvalError> cause = nullptr;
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
// Parks the error a failure text stands for, beside a value parked under the same text,
// so that the error made of the text further up has it as its cause.
void park_error_cause(std::string text, std::shared_ptr<const EvalError> cause);
std::shared_ptr<const EvalError> take_error_cause(const std::string& text);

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
// Positions in `home` (null: the main file) read "(line L, col C)", positions in any
// other file "({name}, line L, col C)".
std::string render_runtime_error(const EvalError& error, const SourceFile* home = nullptr);
// How `vemo run` shows an uncaught error: a caret at its origin in `main_source` (or the
// module it lies in), then the calls, most recent first, each with its trimmed line.
std::string render_error_for_reader(const EvalError& error, std::string_view main_source);
// The text of the running program's main file, kept by the runner so that an error met
// away from the run (a server's handler) reads as the run's own would. Null before.
void set_main_source(std::string text);
std::shared_ptr<const std::string> main_source();
// Whether a position of the error or of its call stack lies outside the main file.
bool error_leaves_main_file(const EvalError& error);
// The error as it happened: a failed module load, or a native's failure that a function
// it called back raised, is replaced by that error, whose calls follow the outer ones.
// The error itself when no cause has a position.
EvalError error_at_origin(const EvalError& error);
// Puts the import's site, in `file`, in the "<import>" call of a load's cause that has none.
void place_import(std::shared_ptr<const EvalError>& cause, Position site, const SourceFileRef& file);
// "Runtime error: " followed by `message`, with the prefix once: a failure that comes back
// through builtins calling back into each other would otherwise gain one per level.
std::string runtime_error_text(std::string_view message);

}  // namespace vemo
