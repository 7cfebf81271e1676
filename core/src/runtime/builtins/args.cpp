/*
 * Turns the raw argument array of a builtin call into checked strings, lists or ranges, or into an
 * error text that starts with the builtin's name. The readers test the count before they touch an
 * element, and its type after that. A list can be borrowed in place, copied, or moved out of the
 * array; after a move args[0] is spent, so a builtin must read what it needs from it first. Ranges
 * that have to become lists go through expand_range, which asks check_list_size before it
 * allocates.
 */
#include "runtime/builtins/args.h"

#include <unistd.h>

#include <new>

namespace vemo {

std::string too_many_arguments_text(std::string_view name, size_t max, size_t given) {
  std::string out(name);
  out += " takes at most " + std::to_string(max) + (max == 1 ? " argument, got " : " arguments, got ");
  out += std::to_string(given);
  return out;
}

std::string needs_at_least_text(std::string_view name, size_t position) {
  return std::string(name) + " needs at least " + std::to_string(position) + " argument(s)";
}

std::string needs_type_text(std::string_view name, std::string_view what, const Value& v) {
  std::string out(name);
  out += " needs a ";
  out += what;
  out += ", got ";
  out += type_name(v);
  return out;
}

// The view points into the string held by args[index], so it must not be used after that argument
// is moved out or replaced.
Expected<std::string_view> string_arg(const Value* args, size_t argc, size_t index, std::string_view name) {
  if (argc <= index) return error_text(needs_at_least_text(name, index + 1));
  if (!args[index].is_string()) return error_text(needs_type_text(name, "string", args[index]));
  return std::string_view(args[index].as_string());
}

size_t ListArg::size() const {
  // A null items_ marks a range. count_ is 0 for a list, so the list's size has to come from the
  // vector itself.
  if (items_) return items_->size();
  return static_cast<size_t>(count_);
}

Expected<ListArg> list_or_range_arg(const Value* args, size_t argc, std::string_view name) {
  if (argc == 0) return error_text(needs_at_least_text(name, 1));
  const Value& v = args[0];
  // Keeps a pointer to the elements, so the ListArg is valid only while args[0] still holds the
  // list. The range form below copies its bounds and has no such tie.
  if (v.is_list()) return ListArg::of_list(v.as_list());
  if (v.is(Tag::Range)) return ListArg::of_range(v);
  return error_text(needs_type_text(name, "list", v));
}

Expected<bool> check_list_size(std::string_view name, uint64_t count) {
  // Half the machine's memory: past that the list could only end in the allocator
  // aborting or the process being killed, so the script gets an error instead.
  static const uint64_t limit = [] {
    // sysconf answers -1 when it cannot tell, which would become a huge number once cast to
    // unsigned. The signs are therefore tested first, and 8 GiB stands in when either answer is
    // unusable.
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    uint64_t bytes = pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size)
                                                : uint64_t{8} << 30;
    // The limit is kept in elements, so a count is compared directly and no multiplication by the
    // element size can overflow. From the 8 GiB fallback, a 16-byte Value would give 4 GiB / 16 =
    // 268435456 elements.
    return bytes / 2 / sizeof(Value);
  }();
  if (count > limit) {
    return error_text(std::string(name) + ": a list of " + std::to_string(count) +
                      " elements does not fit in memory");
  }
  return true;
}

Expected<std::vector<Value>> expand_range(const Value& range, std::string_view name) {
  const int64_t start = range.range_start();
  const auto count = static_cast<uint64_t>(range.range_count());
  // Must come before the reserve: a huge range is only two numbers until it is expanded, and the
  // size is refused here without touching the allocator.
  if (auto ok = check_list_size(name, count); !ok) return error_text(std::move(ok).error());
  std::vector<Value> items;
  try {
    // A count under the limit can still fail to allocate, and that ends in the same error text.
    // Reserving everything here also means the pushes below do not reallocate.
    items.reserve(count);
  } catch (const std::bad_alloc&) {
    return error_text(std::string(name) + ": a list of " + std::to_string(count) +
                      " elements does not fit in memory");
  }
  for (uint64_t i = 0; i < count; ++i) items.push_back(Value::integer(start + static_cast<int64_t>(i)));
  return items;
}

Expected<std::vector<Value>> copy_list_arg(const Value* args, size_t argc, size_t index, std::string_view name) {
  if (argc <= index) return error_text(needs_at_least_text(name, index + 1));
  const Value& v = args[index];
  if (v.is_list()) return v.as_list();
  if (v.is(Tag::Range)) return expand_range(v, name);
  return error_text(needs_type_text(name, "list", v));
}

// Moves the list out without copying its elements, so another holder of the same payload still
// shares it. On a type error or a range too large to expand, args[0] is left as it was.
Expected<Value> take_shared_list_arg(Value* args, size_t argc, std::string_view name) {
  if (argc == 0) return error_text(needs_at_least_text(name, 1));
  Value& v = args[0];
  if (v.is_list()) return std::move(v);
  if (v.is(Tag::Range)) {
    auto items = expand_range(v, name);
    if (!items) return error_text(std::move(items).error());
    // Clears the slot, so the range does not stay behind in args once its expansion has been
    // handed over.
    v = Value();
    return Value::list(std::move(*items));
  }
  return error_text(needs_type_text(name, "list", v));
}

Expected<Value> take_list_arg(Value* args, size_t argc, std::string_view name) {
  auto taken = take_shared_list_arg(args, argc, name);
  // Called only for its effect; the returned reference is not needed.
  if (taken) taken->list_mut();  // copies a payload that another value still holds
  return taken;
}

}  // namespace vemo
