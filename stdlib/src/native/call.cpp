#include "native/call.h"

#include "interpreter/outcome.h"

namespace vemo {

ErrorText NativeCall::needs(std::string_view what) const {
  std::string text(label_);
  text += " needs ";
  text += what;
  return error_text(std::move(text));
}

ErrorText NativeCall::fail(std::string_view detail) const {
  std::string text(label_);
  text += ": ";
  text += detail;
  return error_text(std::move(text));
}

ErrorText NativeCall::fail_kind(std::string_view kind, std::string_view detail, const ErrorFields& fields) const {
  return error_text(make_error_value(kind, std::move(fail(detail).text), fields));
}

Expected<std::string_view> NativeCall::string(size_t i, std::string_view what) const {
  if (!has(i) || !args_[i].is_string()) return needs(what);
  return std::string_view(args_[i].as_string());
}

Expected<int64_t> NativeCall::integer(size_t i, std::string_view what) const {
  if (!has(i) || !args_[i].is_int()) return needs(what);
  return args_[i].as_int();
}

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
  if (has(i) && args_[i].is(Tag::Range)) return ListArg::of_range(args_[i].range_start(), args_[i].range_end());
  return needs(what);
}

Expected<const ValueMap*> NativeCall::map(size_t i, std::string_view what) const {
  if (!has(i) || !args_[i].is_map()) return needs(what);
  return &args_[i].as_map();
}

Expected<const ValueMap*> NativeCall::options(size_t i, std::string_view what) const {
  if (!has(i)) return static_cast<const ValueMap*>(nullptr);
  return map(i, what);
}

}  // namespace vemo
