/*
 * Carries structured errors through interfaces that return only text, and renders runtime errors
 * for display. A thread-local slot holds a value beside its message, and a second one marks a
 * cancellation. When the text becomes a signal again, it is matched against both, so the text must
 * arrive unchanged on the same thread. The later functions format positions and call stacks and
 * trace an error back through its causes.
 */
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/outcome.h"
#include "interpreter/parked_errors.h"
#include "support/system_text.h"

namespace vemo {
namespace {

// `text` is the key by which `value` is claimed.
struct PendingError {
  std::string text;
  Value value;
};

// There is one slot per thread, so parking a second value replaces an unclaimed first one.
std::optional<PendingError>& pending_error_slot() {
  thread_local std::optional<PendingError> slot;
  return slot;
}

std::optional<std::string>& cancel_marker() {
  thread_local std::optional<std::string> marker;
  return marker;
}

}  // namespace

std::string make_error_value(std::string_view kind, std::string message,
                             const std::vector<std::pair<std::string, Value>>& extras) {
  ValueMap m;
  m.reserve(2 + extras.size());
  m.set("kind", Value::string(kind));
  m.set("message", Value::string(message));
  for (const auto& [key, value] : extras) m.set(key, value);
  // The value is parked under the same text that is returned, which lets the caller pass on a
  // plain string.
  park_error_value(message, Value::map(std::move(m)));
  return message;
}

void park_error_value(std::string text, Value value) {
  pending_error_slot() = PendingError{std::move(text), std::move(value)};
}

std::optional<Value> take_error_value(const std::string& text) {
  auto& slot = pending_error_slot();
  // A different text means the parked value belongs to another error. It is left in place and the
  // caller gets nothing.
  if (!slot || slot->text != text) return std::nullopt;
  Value v = std::move(slot->value);
  slot.reset();
  return v;
}

std::string cancellation_error() {
  cancel_marker() = std::string(kCancelledText);
  return kCancelledText;
}

bool take_cancel_marker(const std::string& text) {
  auto& marker = cancel_marker();
  if (!marker || *marker != text) return false;
  marker.reset();
  return true;
}

void forget_parked_errors() {
  pending_error_slot().reset();
  cancel_marker().reset();
}

// The cancellation marker is tried first, so a marked text becomes a cancelled signal and never an
// ordinary error.
Signal error_outcome(std::string text) {
  if (take_cancel_marker(text)) return Signal::cancelled();
  EvalError e;
  // The lookup needs the text, so it must come before the move into `message`.
  e.value = take_error_value(text);
  e.message = std::move(text);
  return Signal::error(std::move(e));
}

std::string control_flow_error(Signal signal) {
  switch (signal.kind()) {
    case Signal::Kind::Error:
      return std::move(signal.err().message);
    case Signal::Kind::Return:
      return "'return' outside of a function";
    case Signal::Kind::Break:
      return "'break' outside of a loop";
    case Signal::Kind::Continue:
      return "'continue' outside of a loop";
    // Cancellation leaves the switch for the shared text at the end.
    case Signal::Kind::Cancelled:
      break;
  }
  return kCancelledSignalText;
}

std::string runtime_error_text(std::string_view message) {
  constexpr std::string_view kPrefix = "Runtime error: ";
  std::string out;
  // A message that already has the prefix is not given a second one.
  if (!message.starts_with(kPrefix)) {
    out.reserve(kPrefix.size() + message.size());
    out += kPrefix;
  }
  out += message;
  return out;
}

namespace {

// "line L, col C", after the file's name when it is not the rendering's own.
std::string where_text(const SourceFileRef& file, const SourceFile* home, uint32_t line, uint32_t col) {
  std::string out;
  // Files are compared by identity, not by name. A null file adds no name.
  if (file && file.get() != home) out = show_nul(file->name) + ", ";
  out += "line " + std::to_string(line) + ", col " + std::to_string(col);
  return out;
}

}  // namespace

std::string render_runtime_error(const EvalError& error, const SourceFile* home) {
  std::string out = runtime_error_text(show_nul(error.message));
  if (error.position && (error.position->line != 0 || error.position->col != 0)) {
    out += " (" + where_text(error.file, home, error.position->line, error.position->col) + ")";
  }
  if (!error.stack.empty()) {
    out += "\n  Call stack (most recent first):";
    size_t n = 1;
    // Frames are stored most recent last, so walking backwards gives number 1 to the newest call.
    for (auto it = error.stack.rbegin(); it != error.stack.rend(); ++it, ++n) {
      out += "\n    " + std::to_string(n) + ". " + it->name + " (";
      if (it->line == 0 && it->col == 0) {
        out += "?";
      } else {
        out += where_text(it->file, home, it->line, it->col);
      }
      out += ")";
    }
  }
  return out;
}

bool error_leaves_main_file(const EvalError& error) {
  if (error.file) return true;
  for (const StackFrame& frame : error.stack)
    if (frame.file) return true;
  return false;
}

// Fills in the import's position on the oldest frame of `cause`, but only while that frame has
// none, so a position set earlier is kept.
void place_import(std::shared_ptr<const EvalError>& cause, Position site, const SourceFileRef& file) {
  if (!cause || cause->stack.empty()) return;
  const StackFrame& first = cause->stack.front();
  if (first.line != 0 || first.col != 0) return;
  // The error is shared and const, so a copy is changed and swapped in. Other holders keep seeing
  // the old one.
  auto placed = std::make_shared<EvalError>(*cause);
  placed->stack.front().line = site.line;
  placed->stack.front().col = site.col;
  placed->stack.front().file = file;
  cause = std::move(placed);
}

// Follows the chain of causes to the deepest error that can be reached through causes with known
// positions. If the next cause has no position, the current error is returned as it is.
EvalError error_at_origin(const EvalError& error) {
  if (!error.cause) return error;
  EvalError inner = error_at_origin(*error.cause);
  if (!inner.position || (inner.position->line == 0 && inner.position->col == 0)) return error;
  // Outer frames go first to keep the most recent last: outer [a, b] and inner [c] become [a, b,
  // c].
  std::vector<StackFrame> stack = error.stack;
  stack.insert(stack.end(), std::make_move_iterator(inner.stack.begin()), std::make_move_iterator(inner.stack.end()));
  inner.stack = std::move(stack);
  return inner;
}

}  // namespace vemo
