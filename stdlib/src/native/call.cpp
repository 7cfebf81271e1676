/*
 * Checks and reads a native's arguments by position and words the failures when they do not fit. A
 * reader tests that the argument is there, then its kind, and returns either the value or the
 * result of `needs`. `needs` and `fail` build their text from the label and the failure form, then
 * hand it to `error`, which decides whether it travels as plain text or as an error value.
 * Returned views and pointers refer to the caller's arguments, so a body must not move from an
 * argument while it still uses them.
 */
#include "native/call.h"

#include "runtime/builtins/callbacks.h"
#include "runtime/outcome.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

// A label splits at its first dot: "fs.read" gives "fs" here and "read" in `name`. Without a dot
// both return the whole label.
std::string_view module_of(std::string_view label) { return label.substr(0, label.find('.')); }

}  // namespace

std::string_view NativeCall::name() const {
  size_t dot = label_.find('.');
  return dot == std::string_view::npos ? label_ : label_.substr(dot + 1);
}

// In the Module form the module's name doubles as the error's kind, so a script can catch it by
// kind; the Label form carries only text.
ErrorText NativeCall::error(std::string text) const {
  if (form_ == FailureForm::Label) return error_text(std::move(text));
  return error_text(make_error_value(module_of(label_), std::move(text)));
}

// With the label "proc.run" the two forms read "proc.run needs ..." and "proc: run needs ...".
ErrorText NativeCall::needs(std::string_view what) const {
  std::string text;
  if (form_ == FailureForm::Label) {
    text = label_;
  } else {
    text = module_of(label_);
    text += ": ";
    text += name();
  }
  text += " needs ";
  text += what;
  return error(std::move(text));
}

// The Module form leaves the function's name out here, unlike in `needs`.
ErrorText NativeCall::fail(std::string_view detail) const {
  std::string text(form_ == FailureForm::Label ? label_ : module_of(label_));
  text += ": ";
  text += detail;
  return error(std::move(text));
}

// The form shapes only the prefix. The kind is the caller's in both forms, which is why this does
// not go through `error`.
ErrorText NativeCall::fail_kind(std::string_view kind, std::string_view detail, const ErrorFields& fields) const {
  std::string text(form_ == FailureForm::Label ? label_ : module_of(label_));
  text += ": ";
  text += detail;
  return error_text(make_error_value(kind, std::move(text), fields));
}

ErrorText NativeCall::fail_kind_text(std::string_view kind, std::string message, const ErrorFields& fields) const {
  return error_text(make_error_value(kind, std::move(message), fields));
}

// The presence test must come first: reading `args_[i]` beyond the count would leave the argument
// array. The other readers keep the same order.
Expected<std::string_view> NativeCall::string(size_t i, std::string_view what) const {
  if (!has(i) || !args_[i].is_string()) return needs(what);
  return std::string_view(args_[i].as_string());
}

Expected<std::string> NativeCall::path(size_t i, std::string_view what) const {
  auto text = string(i, what);
  if (!text) return ErrorText{std::move(text).error()};
  return std::string(*text);
}

// One element of another kind fails the whole call, and no partial list is returned. An empty List
// succeeds.
Expected<std::vector<std::string_view>> NativeCall::strings(size_t i, std::string_view what) const {
  if (!has(i) || !args_[i].is_list()) return needs(what);
  std::vector<std::string_view> out;
  out.reserve(args_[i].as_list().size());
  for (const Value& item : args_[i].as_list()) {
    if (!item.is_string()) return needs(what);
    out.push_back(item.as_string());
  }
  return out;
}

Expected<std::string_view> NativeCall::data(size_t i, std::string_view what) const {
  if (has(i) && args_[i].is_string()) return std::string_view(args_[i].as_string());
  if (has(i) && args_[i].is(Tag::Bytes)) return std::string_view(args_[i].as_bytes());
  return needs(what);
}

Expected<std::string_view> NativeCall::bytes(size_t i, std::string_view what) const {
  if (!has(i) || !args_[i].is(Tag::Bytes)) return needs(what);
  return std::string_view(args_[i].as_bytes());
}

// Only a missing argument fails; null or a Map is turned into its display text.
Expected<std::string> NativeCall::text(size_t i, std::string_view what) const {
  if (!has(i)) return needs(what);
  if (args_[i].is_string()) return std::string(args_[i].as_string());
  return display_value(args_[i]);
}

Expected<int64_t> NativeCall::integer(size_t i, std::string_view what) const {
  if (!has(i) || !args_[i].is_int()) return needs(what);
  return args_[i].as_int();
}

// An Int beyond 2^53 in magnitude may be rounded by the conversion to double.
Expected<double> NativeCall::number(size_t i, std::string_view what) const {
  if (has(i) && args_[i].is_int()) return static_cast<double>(args_[i].as_int());
  if (has(i) && args_[i].is_float()) return args_[i].as_float();
  return needs(what);
}

Expected<bool> NativeCall::boolean(size_t i, std::string_view what) const {
  if (!has(i) || !args_[i].is(Tag::Bool)) return needs(what);
  return args_[i].as_bool();
}

Expected<ListArg> NativeCall::list(size_t i, std::string_view what) const {
  if (has(i) && args_[i].is_list()) return ListArg::of_list(args_[i].as_list());
  if (has(i) && args_[i].is(Tag::Range)) return ListArg::of_range(args_[i]);
  return needs(what);
}

Expected<const ValueMap*> NativeCall::map(size_t i, std::string_view what) const {
  if (!has(i) || !args_[i].is_map()) return needs(what);
  return &args_[i].as_map();
}

// Absence is a success with a null pointer, so callers must test it. An argument that is present
// but no Map fails, where `map_if_given` would ignore it.
Expected<const ValueMap*> NativeCall::options(size_t i, std::string_view what) const {
  if (!has(i)) return static_cast<const ValueMap*>(nullptr);
  return map(i, what);
}

// This text begins with the full label whatever the failure form is.
ErrorText NativeCall::fail_kind_about(std::string_view kind, std::string_view subject, std::string_view detail) const {
  std::string text(label_);
  text += ' ';
  text += subject;
  text += ": ";
  text += detail;
  return error_text(make_error_value(kind, std::move(text)));
}

// Both bounds are inclusive, and an Int outside them fails with the same text as a wrong kind, so
// `what` should name the range.
Expected<int64_t> NativeCall::integer_in(size_t i, int64_t low, int64_t high, std::string_view what) const {
  if (!has(i) || !args_[i].is_int() || args_[i].as_int() < low || args_[i].as_int() > high) return needs(what);
  return args_[i].as_int();
}

Expected<const Value*> NativeCall::callable(size_t i, std::string_view what) const {
  if (!has(i) || !is_callable(args_[i])) return needs(what);
  return &args_[i];
}

// A null argument counts as present. The pointer is not const, so the body can move the value out.
Expected<Value*> NativeCall::value(size_t i, std::string_view what) const {
  if (!has(i)) return needs(what);
  return &args_[i];
}

Expected<Value*> NativeCall::tagged(size_t i, Tag tag, std::string_view what) const {
  if (!has(i) || !args_[i].is(tag)) return needs(what);
  return &args_[i];
}

}  // namespace vemo
