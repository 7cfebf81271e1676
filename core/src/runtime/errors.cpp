/*
 * Carries detail alongside plain error strings. A thread parks a structured value or a cause under
 * the exact message text, and error_outcome claims them back by that text when it builds an
 * EvalError. The pending slot and the cancel marker are thread-local, so parking and taking must
 * happen on the same thread. The rest turns errors into text: error_at_origin folds a chain of
 * causes into one error at the innermost known position, and render_error_for_reader prints that
 * with its source lines. The main program's text is shared by all threads behind a mutex.
 */
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/outcome.h"
#include "runtime/parked_errors.h"
#include "diagnostics/diagnostic.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// The single parked error of a thread. The text is the key both takers compare, and the slot is
// freed once neither a value nor a cause remains in it.
struct PendingError {
  std::string text;
  std::optional<Value> value;
  std::shared_ptr<const EvalError> cause;
};

std::optional<PendingError>& pending_error_slot() {
  thread_local std::optional<PendingError> slot;
  return slot;
}

std::optional<std::string>& cancel_marker() {
  thread_local std::optional<std::string> marker;
  return marker;
}

}  // namespace

// Returns the message unchanged because it is also the key the map is parked under. A caller that
// rewords it before error_outcome sees it loses the map.
std::string make_error_value(std::string_view kind, std::string message,
                             const std::vector<std::pair<std::string, Value>>& extras) {
  ValueMap m;
  m.reserve(2 + extras.size());
  m.set("kind", Value::string(kind));
  m.set("message", Value::string(message));
  for (const auto& [key, value] : extras) m.set(key, value);
  park_error_value(message, Value::map(std::move(m)));
  return message;
}

// Replaces whatever was parked, a cause included, so an error that has both must park its value
// first and its cause second.
void park_error_value(std::string text, Value value) {
  pending_error_slot() = PendingError{std::move(text), std::move(value), nullptr};
}

void park_error_cause(std::string text, std::shared_ptr<const EvalError> cause) {
  auto& slot = pending_error_slot();
  // A cause joins a value parked under the same text. After a value for "x", a cause for "x" keeps
  // both, while a cause for "y" drops the value.
  if (slot && slot->text == text) {
    slot->cause = std::move(cause);
    return;
  }
  slot = PendingError{std::move(text), std::nullopt, std::move(cause)};
}

// A different text leaves the slot untouched, so the parked error still waits for its own message.
std::optional<Value> take_error_value(const std::string& text) {
  auto& slot = pending_error_slot();
  if (!slot || slot->text != text) return std::nullopt;
  std::optional<Value> v = std::move(slot->value);
  // Moving from an optional leaves it engaged. Without this reset, take_error_cause would still
  // see a value and never free the slot.
  slot->value.reset();
  if (!slot->cause) slot.reset();
  return v;
}

std::shared_ptr<const EvalError> take_error_cause(const std::string& text) {
  auto& slot = pending_error_slot();
  if (!slot || slot->text != text) return nullptr;
  std::shared_ptr<const EvalError> cause = std::move(slot->cause);
  if (!slot->value) slot.reset();
  return cause;
}

std::string cancellation_error() {
  cancel_marker() = std::string(kCancelledText);
  return kCancelledText;
}

// Works once per cancellation: the marker is cleared on a match. It tells a real cancellation from
// an ordinary error that happens to have the same text.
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

// Runs work without letting it disturb the caller's parked state. The state is copied, not moved,
// so work still sees it, and anything work parks or takes is undone afterwards.
void keeping_parked_errors(const std::function<void()>& work) {
  std::optional<PendingError> pending = pending_error_slot();
  std::optional<std::string> marker = cancel_marker();
  work();
  pending_error_slot() = std::move(pending);
  cancel_marker() = std::move(marker);
}

Signal error_outcome(std::string text) {
  if (take_cancel_marker(text)) return Signal::cancelled();
  EvalError e;
  e.value = take_error_value(text);
  e.cause = take_error_cause(text);
  // The text moves last, since both takes above compare against it.
  e.message = std::move(text);
  return Signal::error(std::move(e));
}

// Reduces a signal that reached a place where it can't continue to plain text. For an error only
// the message is returned, not its value or cause.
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
    case Signal::Kind::Cancelled:
      break;
  }
  return kCancelledSignalText;
}

std::string runtime_error_text(std::string_view message) {
  constexpr std::string_view kPrefix = "Runtime error: ";
  std::string out;
  // The prefix is added at most once: "boom" becomes "Runtime error: boom", and passing that in
  // again returns it as it is.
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
  if (file && file.get() != home) out = show_nul(file->name) + ", ";
  out += "line " + std::to_string(line) + ", col " + std::to_string(col);
  return out;
}

}  // namespace

std::string render_runtime_error(const EvalError& error, const SourceFile* home) {
  std::string out = runtime_error_text(show_nul(error.message));
  // A line and column that are both 0 mean the place is unknown, the same as no position.
  if (error.position && (error.position->line != 0 || error.position->col != 0)) {
    out += " (" + where_text(error.file, home, error.position->line, error.position->col) + ")";
  }
  if (!error.stack.empty()) {
    out += "\n  Call stack (most recent first):";
    size_t n = 1;
    // Frames are stored outermost first, so they are walked backwards: a stack of main, f prints f
    // as 1 and main as 2.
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

namespace {

// Line L of the text is at index L - 1. Empty text gives one empty line, and "a\n" gives "a" and
// an empty one. The views point into the text, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t from = 0;;) {
    size_t nl = text.find('\n', from);
    lines.push_back(text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return lines;
}

std::mutex& main_source_lock() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const std::string>& main_source_slot() {
  static std::shared_ptr<const std::string> text;
  return text;
}

}  // namespace

void set_main_source(std::string text) {
  // Allocated before the lock is taken. Readers holding the previous text keep it alive through
  // their own pointer.
  auto kept = std::make_shared<const std::string>(std::move(text));
  std::lock_guard lock(main_source_lock());
  main_source_slot() = std::move(kept);
}

// Null until a source has been set.
std::shared_ptr<const std::string> main_source() {
  std::lock_guard lock(main_source_lock());
  return main_source_slot();
}

// The given source stands for every position or frame without a file of its own; the others are
// quoted from their own file's text.
std::string render_error_for_reader(const EvalError& error, std::string_view source) {
  EvalError located = error_at_origin(error);
  if (!located.position || (located.position->line == 0 && located.position->col == 0))
    return render_runtime_error(located);
  Diagnostic d;
  d.message = located.message;
  d.line = located.position->line;
  d.col = located.position->col;
  if (located.file) d.file = located.file->name;
  std::string out = render_diagnostic(d, located.file ? std::string_view(located.file->text) : source);
  if (located.stack.empty()) return out;
  out += "\n  call stack (most recent first):\n";
  const std::vector<std::string_view> lines = split_lines(source);
  // A module's lines are split when one of its calls is first shown.
  std::map<const SourceFile*, std::vector<std::string_view>> module_lines;
  size_t n = 0;
  for (auto f = located.stack.rbegin(); f != located.stack.rend(); ++f) {
    std::string number = std::to_string(++n);
    if (f->line == 0 && f->col == 0) {
      out += "    " + number + ". " + f->name + " (?)\n";
      continue;
    }
    const std::vector<std::string_view>* text = &lines;
    out += "    " + number + ". " + f->name + " at ";
    if (f->file) {
      auto [at, fresh] = module_lines.try_emplace(f->file.get());
      if (fresh) at->second = split_lines(f->file->text);
      text = &at->second;
      out += show_nul(f->file->name) + ":";
    } else {
      out += "line ";
    }
    out += std::to_string(f->line) + ":" + std::to_string(f->col) + "\n";
    // A line number outside the text still gets its position printed, just without a quoted line.
    if (f->line >= 1 && f->line <= text->size()) out += "       " + show_nul(trim_whitespace((*text)[f->line - 1])) + "\n";
  }
  return out;
}

// A null file stands for the main source. Only the error and its own stack are looked at, not its
// cause.
bool error_leaves_main_file(const EvalError& error) {
  if (error.file) return true;
  for (const StackFrame& frame : error.stack)
    if (frame.file) return true;
  return false;
}

void place_import(std::shared_ptr<const EvalError>& cause, Position site, const SourceFileRef& file) {
  if (!cause || cause->stack.empty()) return;
  const StackFrame& first = cause->stack.front();
  if (first.line != 0 || first.col != 0) return;
  // The cause is shared and const, so a copy is changed and swapped in; other holders keep the
  // unplaced one.
  auto placed = std::make_shared<EvalError>(*cause);
  placed->stack.front().line = site.line;
  placed->stack.front().col = site.col;
  placed->stack.front().file = file;
  cause = std::move(placed);
}

// Recurses to the deepest cause first. If that has no known position, the outer error is returned
// whole, so a known place is never traded for an unknown one.
EvalError error_at_origin(const EvalError& error) {
  if (!error.cause) return error;
  EvalError inner = error_at_origin(*error.cause);
  if (!inner.position || (inner.position->line == 0 && inner.position->col == 0)) return error;
  // The call that native code made is placed where the outer code called that native.
  if (!inner.stack.empty() && inner.stack.front().line == 0 && inner.stack.front().col == 0 && error.position &&
      (error.position->line != 0 || error.position->col != 0)) {
    inner.stack.front().line = error.position->line;
    inner.stack.front().col = error.position->col;
    inner.stack.front().file = error.file;
  }
  std::vector<StackFrame> stack = error.stack;
  // Outer frames go before inner ones to keep the outermost-first order: outer a and inner b, c
  // become a, b, c.
  stack.insert(stack.end(), std::make_move_iterator(inner.stack.begin()), std::make_move_iterator(inner.stack.end()));
  inner.stack = std::move(stack);
  return inner;
}

}  // namespace vemo
