// Predicates, grouping and windowing: filter, count, find, partition, group_by,
// frequencies, window, chunk.
#include "runtime/builtins/bodies.h"
#include "runtime/builtins/callbacks.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

// Calls `visit(element, truth)` for each element in order until it returns false.
template <class Visit>
Expected<bool> judge_each(CallbackCaller& caller, const ListArg& list, Visit&& visit) {
  // The loop object handed to CallbackCaller::each: next supplies an element as the callee's
  // argument, take receives the answer. The index i is already one past the element being judged
  // when its answer arrives, hence i - 1 in take.
  struct Judging final : CallbackLoop {
    Judging(const ListArg& list, Visit& visit) : CallbackLoop(1, false), list(list), n(list.size()), visit(visit) {}
    bool next(Value* args) override {
      if (i == n) return false;
      args[0] = list.at(i++);
      return true;
    }
    // The element read again from the list rather than kept aside: nothing the callee
    // does can change a list a builtin was given.
    bool take(Value&& answer) override {
      return visit(list.at(i - 1), is_truthy(answer));
    }
    // Take must run before next, which moves i on. When the visitor returns false, the && skips
    // next, so no further element is fetched.
    bool step(Value&& answer, Value* args) override { return take(std::move(answer)) && next(args); }
    const ListArg& list;
    const size_t n;
    size_t i = 0;
    Visit& visit;
  } judging(list, visit);
  return caller.each(judging);
}

// The same loop over a plain vector, for builtins that work on their own copy of the list.
template <class Visit>
Expected<bool> judge_each(CallbackCaller& caller, const std::vector<Value>& items, Visit&& visit) {
  return judge_each(caller, ListArg::of_list(items), std::forward<Visit>(visit));
}

// Reads the size argument of window and chunk. Zero must be refused: chunk steps by this number
// and would never advance. The check for at least 1 also makes the cast to size_t lossless.
Expected<size_t> positive_size(const BuiltinClosure& self, const Value* args, size_t argc) {
  if (argc < 2) return error_text(needs_at_least_text(self.name, 2));
  if (!args[1].is_int() || args[1].as_int() < 1) {
    return error_text(std::string(self.name) + " needs a positive integer size");
  }
  return static_cast<size_t>(args[1].as_int());
}

}  // namespace

// Keeps the elements with a truthy answer, in list order. The function is checked before the list,
// so when both are wrong the function's error is the one reported.
Expected<Value> builtin_filter(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  CallbackCaller caller(std::move(*f), scope, self.name);
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  std::vector<Value> kept;
  // Room for the usual short list kept whole; a long one grows as it goes, so that a
  // filter keeping little of a big list does not hold room for all of it.
  kept.reserve(std::min<size_t>(list->size(), 1024));
  auto done = judge_each(caller, *list, [&](Value e, bool yes) {
    if (yes) kept.push_back(std::move(e));
    return true;
  });
  if (!done) return error_text(std::move(done).error());
  // A list kept for long holds no room it will not use.
  if (kept.capacity() > 2 * kept.size() + 16) kept.shrink_to_fit();
  return Value::list(std::move(kept));
}

// Returning !yes ends the loop at the first match, so the callback is not called for later
// elements. With no match the default Value is returned, which a matching element of that same
// value would look like too.
Expected<Value> builtin_find(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  CallbackCaller caller(std::move(*f), scope, self.name);
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  Value found;
  auto done = judge_each(caller, *list, [&](Value e, bool yes) {
    if (yes) found = std::move(e);
    return !yes;
  });
  if (!done) return error_text(std::move(done).error());
  return found;
}

// Checks the list before the function, the other way round from filter and find; this decides
// which error is seen when both are wrong.
Expected<Value> builtin_count(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  CallbackCaller caller(std::move(*f), scope, self.name);
  int64_t count = 0;
  auto done = judge_each(caller, *list, [&](Value, bool yes) {
    count += yes ? 1 : 0;
    return true;
  });
  if (!done) return error_text(std::move(done).error());
  return Value::integer(count);
}

// Gives a list of two lists, matches first, each in the original order. Splitting [4, 7, 6] by
// evenness gives [[4, 6], [7]]; an empty side is still present as an empty list.
Expected<Value> builtin_partition(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  auto items = copy_list_arg(args, argc, 0, self.name);
  if (!items) return error_text(std::move(items).error());
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  CallbackCaller caller(std::move(*f), scope, self.name);
  std::vector<Value> yes, no;
  auto done = judge_each(caller, *items, [&](Value e, bool truth) {
    (truth ? yes : no).push_back(std::move(e));
    return true;
  });
  if (!done) return error_text(std::move(done).error());
  std::vector<Value> both;
  both.push_back(Value::list(std::move(yes)));
  both.push_back(Value::list(std::move(no)));
  return Value::list(std::move(both));
}

// Groups by the display text of the callback's answer, so different keys that display alike share
// a group. The first failing call ends the work and drops the groups made so far.
Expected<Value> builtin_group_by(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  auto items = copy_list_arg(args, argc, 0, self.name);
  if (!items) return error_text(std::move(items).error());
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  CallbackCaller caller(std::move(*f), scope, self.name);
  // Groups grow as plain vectors and become lists at the end.
  ValueMap index;
  // While grouping, index holds each key's position in this vector, not its list. For 1, 2, 3 with
  // keys odd, even, odd, index has odd at 0 and even at 1, and groups has {1, 3} and {2}.
  std::vector<std::vector<Value>> groups;
  for (Value& e : *items) {
    auto key = caller.call1(e);
    if (!key) return key;
    Value& slot = index.slot(display_value(*key));
    // A null slot marks a key seen for the first time; stored positions are integers, so the two
    // cannot be confused. The position is taken before the new group is added, which makes it that
    // group's index.
    if (slot.is_null()) {
      slot = Value::integer(static_cast<int64_t>(groups.size()));
      groups.emplace_back();
    }
    // The element is moved only now, after the callback has used it.
    groups[static_cast<size_t>(slot.as_int())].push_back(std::move(e));
  }
  // Second pass: each position is swapped for the list it points to. A position belongs to one key
  // only, so each group is moved out once.
  for (size_t i = 0; i < index.size(); ++i) {
    Value& slot = index.value_at(i);
    slot = Value::list(std::move(groups[static_cast<size_t>(slot.as_int())]));
  }
  return Value::map(std::move(index));
}

// Counts by display text, so elements that display alike are counted together. A new slot is null
// and starts at 1; for a, b, a the slot of a goes to 1 and then 2.
Expected<Value> builtin_frequencies(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto items = copy_list_arg(args, argc, 0, self.name);
  if (!items) return error_text(std::move(items).error());
  ValueMap counts;
  for (const Value& e : *items) {
    Value& slot = counts.slot(display_value(e));
    slot = Value::integer(slot.is_null() ? 1 : slot.as_int() + 1);
  }
  return Value::map(std::move(counts));
}

Expected<Value> builtin_window(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto items = copy_list_arg(args, argc, 0, self.name);
  if (!items) return error_text(std::move(items).error());
  auto size = positive_size(self, args, argc);
  if (!size) return error_text(std::move(size).error());
  size_t n = items->size(), k = *size;
  std::vector<Value> windows;
  // Must come before the size check: the counts are unsigned, and n - k + 1 would wrap around for
  // a list much shorter than the window.
  if (n < k) return Value::list(std::move(windows));
  // Counts the elements of all windows together, not the windows: 5 items with size 3 make 3
  // windows and 9 elements.
  if (auto ok = check_list_size(self.name, static_cast<uint64_t>(n - k + 1) * k); !ok) {
    return error_text(std::move(ok).error());
  }
  windows.reserve(n - k + 1);
  // Neighbouring windows overlap, so elements are copied; moving them would empty them for the
  // next window.
  for (size_t i = 0; i + k <= n; ++i) {
    windows.push_back(Value::list(std::vector<Value>(items->begin() + static_cast<ptrdiff_t>(i),
                                                     items->begin() + static_cast<ptrdiff_t>(i + k))));
  }
  return Value::list(std::move(windows));
}

Expected<Value> builtin_chunk(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto items = copy_list_arg(args, argc, 0, self.name);
  if (!items) return error_text(std::move(items).error());
  auto size = positive_size(self, args, argc);
  if (!size) return error_text(std::move(size).error());
  size_t n = items->size(), k = *size;
  std::vector<Value> pieces;
  // One more than the full pieces, for a shorter last one: 5 items by 2 reserve 3. An even
  // division leaves one place spare.
  pieces.reserve(n / k + 1);
  // With 5 items and size 2 the pieces cover 0 to 2, 2 to 4 and 4 to 5. Pieces do not overlap, so
  // the elements can be moved. A size beyond the list gives one piece with everything, and an
  // empty list gives none.
  for (size_t j = 0; j < n; j += k) {
    size_t end = std::min(n, j + k);
    pieces.push_back(Value::list(std::vector<Value>(std::make_move_iterator(items->begin() + static_cast<ptrdiff_t>(j)),
                                                    std::make_move_iterator(items->begin() + static_cast<ptrdiff_t>(end)))));
  }
  return Value::list(std::move(pieces));
}

}  // namespace vemo
