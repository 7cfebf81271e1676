// How builtins check their argument counts and read their arguments, in the words every
// builtin shares: "{name} takes at most ...", "{name} needs at least {n} argument(s)",
// "{name} needs a string, got {type}", "{name} needs a list, got {type}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"
#include "runtime/value.h"

namespace vemo {

// The name and registered arity (the largest argument count) of one builtin.
struct BuiltinClosure {
  std::string_view name;
  uint32_t arity = 0;
};

std::string too_many_arguments_text(std::string_view name, size_t max, size_t given);
// `position` counts from 1.
std::string needs_at_least_text(std::string_view name, size_t position);
// "{name} needs a {what}, got {type}"
std::string needs_type_text(std::string_view name, std::string_view what, const Value& v);

// The text of argument `index` (from 0); borrowed from the argument list.
Expected<std::string_view> string_arg(const Value* args, size_t argc, size_t index, std::string_view name);

// A list argument read in place: a `List`'s elements, or a `Range`'s Ints produced one at
// a time without building a list.
class ListArg {
 public:
  static ListArg of_list(const std::vector<Value>& items) { return ListArg(&items, 0, 0); }
  static ListArg of_range(const Value& range) { return ListArg(nullptr, range.range_start(), range.range_count()); }

  bool is_range() const { return items_ == nullptr; }
  size_t size() const;
  // Element `i` (< size): a shared copy, or the range's Int.
  Value at(size_t i) const {
    return items_ ? (*items_)[i] : Value::integer(static_cast<int64_t>(static_cast<uint64_t>(start_) + i));
  }
  const std::vector<Value>& items() const { return *items_; }
  int64_t range_start() const { return start_; }

 private:
  ListArg(const std::vector<Value>* items, int64_t start, int64_t count)
      : items_(items), start_(start), count_(count) {}
  const std::vector<Value>* items_;
  int64_t start_;
  int64_t count_;  // of a range
};

// The first argument, borrowed.
Expected<ListArg> list_or_range_arg(const Value* args, size_t argc, std::string_view name);
// A new list of argument `index`'s elements (a range expanded in full).
Expected<std::vector<Value>> copy_list_arg(const Value* args, size_t argc, size_t index, std::string_view name);
// The first argument moved out of `args`, as a `List` that nothing else holds: an
// unshared payload is kept, a shared one copied, a range expanded.
Expected<Value> take_list_arg(Value* args, size_t argc, std::string_view name);
// As `take_list_arg`, but a shared `List` stays shared until the builtin writes to it.
Expected<Value> take_shared_list_arg(Value* args, size_t argc, std::string_view name);

// The Ints of a range as a list, refused with an error text (never an abort) when the
// list could not be held in memory.
Expected<std::vector<Value>> expand_range(const Value& range, std::string_view name);
// Refuses a list of `count` values that could not be held in memory.
Expected<bool> check_list_size(std::string_view name, uint64_t count);

}  // namespace vemo
