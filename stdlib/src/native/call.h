// One call of a standard-library native as its body sees it: the arguments, the call
// context it hands on when it calls back into script code, and its label ("fs.read"),
// which begins every text it fails with: "fs.read needs ..." when it is misused,
// "fs.read: ..." for any other failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/builtins/args.h"
#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

template <class T>
class HandleTable;

// The fields of an error value beside "kind" and "message" ("path" for "fs" errors).
using ErrorFields = std::vector<std::pair<std::string, Value>>;

// How a module's failures read. Most begin with the label: "proc.run needs ...",
// "fs.read: ...". A few older modules begin with the module alone and fail with an error
// of the module's kind: "proc: run needs ...", "proc: ...", kind "proc".
enum class FailureForm : uint8_t { Label, Module };

class NativeCall {
 public:
  NativeCall(std::string_view label, Value* args, size_t argc, const EnvRef& context,
             FailureForm form = FailureForm::Label)
      : label_(label), args_(args), argc_(argc), context_(context), form_(form) {}
  // The context is borrowed for the call: a temporary would be gone before the body runs.
  NativeCall(std::string_view label, Value* args, size_t argc, EnvRef&& context,
             FailureForm form = FailureForm::Label) = delete;

  std::string_view label() const { return label_; }
  // The export's name within its module: "run" of "proc.run".
  std::string_view name() const;
  size_t count() const { return argc_; }
  bool has(size_t i) const { return i < argc_; }
  // The arguments are the caller's for the call; a body may move from them.
  Value* args() const { return args_; }
  Value& arg(size_t i) const { return args_[i]; }
  const EnvRef& context() const { return context_; }

  // "<label> needs <what>": the call's arguments are missing, of the wrong kind or shape.
  ErrorText needs(std::string_view what) const;
  // "<label>: <detail>".
  ErrorText fail(std::string_view detail) const;
  // The same text, carrying an error value of `kind` with `fields` that `catch` receives
  // (the module's own kind where the module's form says so).
  ErrorText fail_kind(std::string_view kind, std::string_view detail, const ErrorFields& fields = {}) const;
  // "<label> <subject>: <detail>" of `kind`, for a failure about one thing the call was
  // given ("watch.open 'dir': ...").
  ErrorText fail_kind_about(std::string_view kind, std::string_view subject, std::string_view detail) const;
  // An error of `kind` whose message is given whole, for texts that open with something
  // other than the label (a format's own "csv: ...").
  ErrorText fail_kind_text(std::string_view kind, std::string message, const ErrorFields& fields = {}) const;
  // A plain error whose message is given whole.
  ErrorText fail_text(std::string message) const { return error_text(std::move(message)); }

  // Argument `i` of one kind, or `needs(what)` when it is missing or of another kind.
  Expected<std::string_view> string(size_t i, std::string_view what) const;
  // A Bytes value's bytes or a String's UTF-8 bytes, for functions that take data.
  Expected<std::string_view> data(size_t i, std::string_view what) const;
  // A Bytes value's bytes.
  Expected<std::string_view> bytes(size_t i, std::string_view what) const;
  Expected<int64_t> integer(size_t i, std::string_view what) const;
  // An Int or a Float.
  Expected<double> number(size_t i, std::string_view what) const;
  Expected<bool> boolean(size_t i, std::string_view what) const;
  // A List's elements, or a Range's Ints one at a time, as the core's builtins read lists.
  Expected<ListArg> list(size_t i, std::string_view what) const;
  Expected<const ValueMap*> map(size_t i, std::string_view what) const;
  // The options of a native that accepts named arguments: they arrive as one trailing Map
  // at `i`, which a script may also pass itself. Null when the call stops before `i`.
  Expected<const ValueMap*> options(size_t i, std::string_view what) const;

  // Argument `i` as text: a String's own text, any other value's display text.
  Expected<std::string> text(size_t i, std::string_view what) const;
  // The Map at `i`, or null when the argument is missing or anything else: for options
  // that a native reads only when they are there and ignores otherwise.
  const ValueMap* map_if_given(size_t i) const { return has(i) && args_[i].is_map() ? &args_[i].as_map() : nullptr; }

  // Argument `i` when it is given and not null; null otherwise.
  const Value* optional(size_t i) const { return has(i) && !args_[i].is_null() ? &args_[i] : nullptr; }
  // An Int from `low` to `high`.
  Expected<int64_t> integer_in(size_t i, int64_t low, int64_t high, std::string_view what) const;
  // A value a native may call: a script function, a compiled one or another native.
  Expected<const Value*> callable(size_t i, std::string_view what) const;
  // Any value, as long as the call reaches `i`.
  Expected<Value*> value(size_t i, std::string_view what) const;
  // A value of one tag (a Task, a Channel, a List but not a Range ...).
  Expected<Value*> tagged(size_t i, Tag tag, std::string_view what) const;
  // The id of a handle a module handed out (`HandleTable`, native/handles.h).
  Expected<int64_t> handle(size_t i, std::string_view what) const { return integer(i, what); }
  // The object behind a handle of `table`'s kind; an id the table does not hold fails with
  // the table's own text ("process 3 is finished or was never started"). Defined in
  // native/handles.h.
  template <class T>
  Expected<std::shared_ptr<T>> handle(size_t i, HandleTable<T>& table, std::string_view what) const;
  // A path: a String's text, copied to hand on to the system.
  Expected<std::string> path(size_t i, std::string_view what) const;
  // The texts of a List of Strings, in order; another kind of element fails as a wrong
  // argument does.
  Expected<std::vector<std::string_view>> strings(size_t i, std::string_view what) const;

 private:
  ErrorText error(std::string text) const;

  std::string_view label_;
  Value* args_;
  size_t argc_;
  const EnvRef& context_;
  FailureForm form_;
};

}  // namespace vemo
