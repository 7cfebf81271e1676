// List operations: max, min, sum, contains, all, any, enumerate, zip, flatten, unique,
// slice, drop, take, first, last, reverse.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "runtime/builtins/bodies.h"
#include "runtime/builtins/callbacks.h"
#include "runtime/builtins/text.h"
#include "runtime/value_compare.h"

namespace vemo {
namespace {

// Serves both max and min: `wanted` is how an element must compare with the best so far to replace
// it.
Expected<Value> extreme(const BuiltinClosure& self, const Value* args, size_t argc, Order wanted) {
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  // Checked before the range and list paths, which both rely on a first element.
  if (list->size() == 0) return error_text(std::string(self.name) + " of an empty list");
  if (list->is_range()) {
    // A range ascends, so its ends are the answer without a visit: one that starts at 3 with 4
    // elements has minimum 3 and maximum `at(3)`, which is 6.
    return wanted == Order::Greater ? list->at(list->size() - 1) : Value::integer(list->range_start());
  }
  const auto& items = list->items();
  // A pointer into the list avoids copying a value at each improvement; only the winner is copied
  // on return.
  const Value* best = &items[0];
  for (size_t i = 1; i < items.size(); ++i) {
    // An element replaces the best only on exactly the wanted order, so the earliest of several
    // equal ones is returned.
    if (order_values(items[i], *best) == wanted) best = &items[i];
  }
  return *best;
}

// sum over a range without visiting it: the running total of an ascending run of Ints
// is lowest after its negative elements and highest at one of its ends.
Expected<Value> range_sum(int64_t start, int64_t count) {
  if (count == 0) return Value::integer(0);
  // Half of so many distinct Ints share a sign and alone leave the 64-bit range.
  if (count > int64_t{1} << 34) return error_text("Integer overflow in sum");
  // Sum of the first k elements: k times the start plus 0 + 1 + ... + (k - 1). From -2 with 5
  // elements, prefix(5) is -10 + 10 = 0. With k at most 2^34 and a 64-bit start, the 128-bit
  // product can't overflow.
  auto prefix = [&](__int128 k) { return k * start + k * (k - 1) / 2; };
  const __int128 n = count;
  // How many elements lie below zero, which is where the running total is lowest: from -2 with 5
  // elements that is 2, and prefix(2) is -4 + 1 = -3. The cast comes before the negation because
  // INT64_MIN has no 64-bit opposite.
  __int128 negatives = std::clamp<__int128>(-static_cast<__int128>(start), 0, n);
  __int128 total = prefix(n);
  // Fails just when adding the elements one by one would leave the 64-bit range on the way, as the
  // loop in `builtin_sum` does for a list. The start needs no check for the upper limit, as the
  // running total there is 0.
  if (prefix(negatives) < INT64_MIN || total > INT64_MAX) return error_text("Integer overflow in sum");
  return Value::integer(static_cast<int64_t>(total));
}

// `stop_on` is the truthiness that settles the question: one falsy answer settles `all`, one
// truthy answer settles `any`.
Expected<Value> quantify(const BuiltinClosure& self, const Value* args, size_t argc, const EnvRef& scope,
                         bool stop_on) {
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  CallbackCaller caller(std::move(*f), scope, self.name);
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  // State of one pass for `CallbackCaller::each`: `next` supplies the argument of a call and
  // `take` judges its answer.
  struct Quantifying final : CallbackLoop {
    Quantifying(const ListArg& list, bool stop_on) : CallbackLoop(1, false), list(list), n(list.size()), stop_on(stop_on) {}
    bool next(Value* args) override {
      // Also covers the empty list, for which the function is never called.
      if (i == n) return false;
      args[0] = list.at(i++);
      return true;
    }
    bool take(Value&& answer) override {
      stopped = is_truthy(answer) == stop_on;
      // Returning false ends the loop, so later elements are not passed to the function.
      return !stopped;
    }
    // A reference to the caller's local `list`, which is declared earlier and so outlives this
    // object.
    const ListArg& list;
    const size_t n;
    size_t i = 0;
    const bool stop_on;
    bool stopped = false;
  } quantifying(*list, stop_on);
  // A failing callback fails the whole call, even if earlier answers were all in favour.
  if (auto done = caller.each(quantifying); !done) return error_text(std::move(done).error());
  // For `all` with x > 1 over [2, 0, 5], the second answer is falsy, so the result is false and 5
  // is never tried. If nothing stopped the loop the opposite holds: on an empty list `all` is true
  // and `any` is false.
  return Value::boolean(quantifying.stopped ? stop_on : !stop_on);
}

Expected<int64_t> int_arg(const BuiltinClosure& self, const Value* args, size_t argc, size_t index,
                          std::string_view what) {
  // `index` counts from 0, the message from 1: a missing argument at index 2 is reported as
  // needing at least 3.
  if (argc <= index) return error_text(needs_at_least_text(self.name, index + 1));
  if (!args[index].is_int()) return error_text(std::string(self.name) + " needs an integer " + std::string(what));
  return args[index].as_int();
}

// Elements [from, to) of the list argument, to clamped to its length.
Expected<Value> sub_list(std::string_view name, const ListArg& list, uint64_t from, uint64_t to) {
  to = std::min<uint64_t>(to, list.size());
  std::vector<Value> out;
  // Tested after the clamp, so `to - from` below can't wrap: from 5 to 9 on a list of 3 becomes 5
  // to 3, which is empty.
  if (from >= to) return Value::list(std::move(out));
  // Checked before anything is allocated, because a short range description can stand for a huge
  // number of elements.
  if (auto ok = check_list_size(name, to - from); !ok) return error_text(std::move(ok).error());
  if (!list.is_range()) {
    const auto& items = list.items();
    out.assign(items.begin() + static_cast<ptrdiff_t>(from), items.begin() + static_cast<ptrdiff_t>(to));
  } else {
    out.reserve(to - from);
    for (uint64_t i = from; i < to; ++i) out.push_back(list.at(i));
  }
  return Value::list(std::move(out));
}

bool bytes_contains(std::string_view haystack, std::string_view needle) {
  return needle.empty() || haystack.find(needle) != std::string_view::npos;
}

// Elements whose kind and value a hash set can tell apart exactly.
bool has_unique_key(const Value& v) {
  return v.is_null() || v.is(Tag::Bool) || v.is_int() || v.is_string();
}

}  // namespace

Expected<Value> builtin_max(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return extreme(self, args, argc, Order::Greater);
}

Expected<Value> builtin_min(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return extreme(self, args, argc, Order::Less);
}

Expected<Value> builtin_sum(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  // A range is summed by formula, with no list built for it.
  if (list->is_range()) return range_sum(list->range_start(), static_cast<int64_t>(list->size()));
  // Ints and floats are totalled apart and joined at the end, so Ints among floats are still added
  // exactly: [0.5, 1, 2] gives 3 and 0.5, then 3.5.
  int64_t ints = 0;
  double floats = 0.0;
  bool any_float = false;
  for (const Value& e : list->items()) {
    if (e.is_int()) {
      // Ints that overflow fail the call even when a float elsewhere would make the result a
      // float.
      if (__builtin_add_overflow(ints, e.as_int(), &ints)) return error_text("Integer overflow in sum");
    } else if (e.is_float()) {
      floats += e.as_float();
      any_float = true;
    } else {
      return error_text("sum needs numbers, got " + std::string(type_name(e)));
    }
  }
  // One float anywhere makes the result a float; otherwise it is an Int, which for an empty list
  // is 0.
  if (any_float) return Value::floating(static_cast<double>(ints) + floats);
  return Value::integer(ints);
}

Expected<Value> builtin_contains(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  if (argc < 2) return error_text(needs_at_least_text(self.name, 2));
  const Value& c = args[0];
  const Value& item = args[1];
  // Shared by every unsupported pairing, so the message names both kinds in each case.
  auto refuse = [&] {
    return error_text("contains doesn't support " + std::string(type_name(c)) + " and " +
                      std::string(type_name(item)));
  };
  switch (c.tag()) {
    case Tag::String:
      if (!item.is_string()) return refuse();
      return Value::boolean(c.as_string().find(item.as_string()) != std::string::npos);
    case Tag::Bytes:
      if (!item.is(Tag::Bytes)) return refuse();
      return Value::boolean(bytes_contains(c.as_bytes(), item.as_bytes()));
    case Tag::List:
      for (const Value& e : c.as_list()) {
        // Any kind of item may be looked for in a list; one that equals no element gives false,
        // not an error.
        if (values_equal(e, item)) return Value::boolean(true);
      }
      return Value::boolean(false);
    case Tag::Range:
      // An item that isn't an Int is simply not in the range, unlike the String, Bytes and Map
      // cases, which refuse a wrong kind. A negative position means absent.
      return Value::boolean(item.is_int() && range_position(c, item.as_int()) >= 0);
    case Tag::Map:
      if (!item.is_string()) return refuse();
      // Looks among the keys, not the values.
      return Value::boolean(c.as_map().contains(item.as_string()));
    default: return refuse();
  }
}

Expected<Value> builtin_all(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  return quantify(self, args, argc, scope, false);
}

Expected<Value> builtin_any(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  return quantify(self, args, argc, scope, true);
}

Expected<Value> builtin_enumerate(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto items = copy_list_arg(args, argc, 0, self.name);
  if (!items) return error_text(std::move(items).error());
  for (size_t i = 0; i < items->size(); ++i) {
    std::vector<Value> pair;
    pair.reserve(2);
    pair.push_back(Value::integer(static_cast<int64_t>(i)));
    // The element must leave its slot before the next statement puts the pair there. Working in
    // place is possible because `copy_list_arg` gave this call its own vector.
    pair.push_back(std::move((*items)[i]));
    (*items)[i] = Value::list(std::move(pair));
  }
  return Value::list(std::move(*items));
}

Expected<Value> builtin_zip(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto first = copy_list_arg(args, argc, 0, self.name);
  if (!first) return error_text(std::move(first).error());
  auto second = copy_list_arg(args, argc, 1, self.name);
  if (!second) return error_text(std::move(second).error());
  // The shorter list decides: lengths 3 and 2 give 2 pairs, and the third element is dropped.
  size_t n = std::min(first->size(), second->size());
  std::vector<Value> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::vector<Value> pair;
    pair.reserve(2);
    pair.push_back(std::move((*first)[i]));
    pair.push_back(std::move((*second)[i]));
    out.push_back(Value::list(std::move(pair)));
  }
  return Value::list(std::move(out));
}

Expected<Value> builtin_flatten(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto taken = take_list_arg(args, argc, self.name);
  if (!taken) return taken;
  auto& items = taken->list_mut();
  std::vector<Value> out;
  // Only a first guess: inner lists can make the result longer or, when empty, shorter.
  out.reserve(items.size());
  for (Value& e : items) {
    // Opens one level only: [1, [2, [3]]] becomes [1, 2, [3]].
    if (!e.is_list()) {
      out.push_back(std::move(e));
    } else if (e.is_unique()) {
      // Nobody else holds this inner list, so its elements can be moved out.
      for (Value& inner : e.list_mut()) out.push_back(std::move(inner));
    } else {
      // The inner list is shared, so its elements are copied and its other holders still see it
      // whole.
      out.insert(out.end(), e.as_list().begin(), e.as_list().end());
    }
  }
  // Replaced only after the loop, which reads `items` until its end.
  items = std::move(out);
  return taken;
}

// Keeps the first of each group of equal elements, in their original order, by compacting the list
// in place: the first `kept` slots hold the result so far.
Expected<Value> builtin_unique(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto taken = take_list_arg(args, argc, self.name);
  if (!taken) return taken;
  auto& items = taken->list_mut();
  size_t kept = 0;
  // With only such keys one pass over hash sets is enough. A single element of another kind sends
  // the whole list down the slower path, which compares pairs.
  if (std::all_of(items.begin(), items.end(), has_unique_key)) {
    bool seen_null = false, seen_false = false, seen_true = false;
    std::unordered_set<int64_t> ints;
    std::unordered_set<std::string_view> texts;
    for (size_t i = 0; i < items.size(); ++i) {
      const Value& e = items[i];
      bool fresh = false;
      switch (e.tag()) {
        // `exchange` returns the flag's old value, so only the first null counts as fresh; the
        // Bool case does the same with a flag for each truth value.
        case Tag::Null: fresh = !std::exchange(seen_null, true); break;
        case Tag::Bool: fresh = !std::exchange(e.as_bool() ? seen_true : seen_false, true); break;
        case Tag::Int: fresh = ints.insert(e.as_int()).second; break;
        default: fresh = texts.insert(e.as_string()).second; break;  // the text lives in a kept element
      }
      // `kept` never passes `i`, so this writes only to slots already examined. For [3, 1, 3, 2]
      // the second 3 is not fresh, 2 moves to index 2, and `kept` ends at 3.
      if (fresh) items[kept++] = std::move(items[i]);
    }
  } else {
    for (size_t i = 0; i < items.size(); ++i) {
      bool fresh = true;
      // Compares with the kept elements only and stops at the first match. A value that equals
      // nothing, such as a NaN, is kept every time it occurs.
      for (size_t j = 0; j < kept && fresh; ++j) fresh = !values_equal(items[j], items[i]);
      if (fresh) items[kept++] = std::move(items[i]);
    }
  }
  // Drops the tail, which holds duplicates and slots whose elements moved forward.
  items.erase(items.begin() + static_cast<ptrdiff_t>(kept), items.end());
  return taken;
}

Expected<Value> builtin_slice(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  auto start = int_arg(self, args, argc, 1, "start");
  if (!start) return error_text(std::move(start).error());
  auto end = int_arg(self, args, argc, 2, "end");
  if (!end) return error_text(std::move(end).error());
  // A negative start means the beginning; it doesn't count back from the end.
  int64_t from = std::max<int64_t>(*start, 0);
  // Has to come before the casts: a negative end made unsigned would be huge and then be clamped
  // to the list's length, so an end of -1 would give the whole list in place of an empty one.
  if (*end <= from) return Value::list({});
  return sub_list(self.name, *list, static_cast<uint64_t>(from), static_cast<uint64_t>(*end));
}

Expected<Value> builtin_drop(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  auto n = int_arg(self, args, argc, 1, "count");
  if (!n) return error_text(std::move(n).error());
  // A negative count drops nothing, and a count past the end gives an empty list through the check
  // in `sub_list`.
  return sub_list(self.name, *list, static_cast<uint64_t>(std::max<int64_t>(*n, 0)), list->size());
}

Expected<Value> builtin_take(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  auto n = int_arg(self, args, argc, 1, "count");
  if (!n) return error_text(std::move(n).error());
  // Also ensures that the casts of the count below see a positive number.
  if (*n <= 0) return Value::list({});
  // A list that only this call holds is cut in place.
  if (args[0].is_list() && args[0].is_unique()) {
    Value taken = std::move(args[0]);
    auto& items = taken.list_mut();
    // The guard keeps `resize` from growing the list: taking 10 of 3 elements leaves 3.
    if (static_cast<uint64_t>(*n) < items.size()) items.resize(static_cast<size_t>(*n));
    return taken;
  }
  return sub_list(self.name, *list, 0, static_cast<uint64_t>(*n));
}

Expected<Value> builtin_first(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  // An empty list gives a default Value and no error, unlike max and min.
  return list->size() == 0 ? Value() : list->at(0);
}

Expected<Value> builtin_last(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  // The empty case is split off first because `size() - 1` would wrap around at zero.
  return list->size() == 0 ? Value() : list->at(list->size() - 1);
}

Expected<Value> builtin_reverse(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  Value& v = args[0];
  if (v.is_string()) return Value::string(reverse_chars(v.as_string()));
  // Tested here, and not left to `take_list_arg`, so that other kinds get the message at the end.
  // A range comes back as a list, since its elements no longer ascend.
  if (v.is_list() || v.is(Tag::Range)) {
    auto taken = take_list_arg(args, argc, self.name);
    if (!taken) return taken;
    auto& items = taken->list_mut();
    std::reverse(items.begin(), items.end());
    return taken;
  }
  return error_text("Can't reverse " + std::string(type_name(v)));
}

}  // namespace vemo
