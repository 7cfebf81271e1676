// Sorting: sort, sort_by, sort_with. All three are stable.
#include <algorithm>
#include <cmath>
#include <optional>

#include "runtime/builtins/bodies.h"
#include "runtime/builtins/callbacks.h"
#include "runtime/value_compare.h"

namespace vemo {
namespace {

// Short lists sort by plain insertion; every comparison goes through `less`, which
// never fails but may record that it met an incomparable pair.
template <class T, class Less>
void stable_sort_with(std::vector<T>& items, Less less) {
  if (items.size() <= 20) {
    for (size_t i = 1; i < items.size(); ++i) {
      for (size_t j = i; j > 0 && less(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
    }
    return;
  }
  std::stable_sort(items.begin(), items.end(), less);
}

// The natural order as a comparator; the first incomparable pair leaves its message.
struct OrderLess {
  std::optional<std::string>* slot;
  const char* prefix;
  bool operator()(const Value& a, const Value& b) const {
    auto order = order_values(a, b);
    if (order) return *order == Order::Less;
    if (!*slot) *slot = prefix + std::string(type_name(a)) + " and " + std::string(type_name(b));
    return false;
  }
};

enum class Homogeneity { Ints, Strings, Comparable, Mixed };

// Which comparisons a sort of these values can meet; only `Mixed` can fail.
Homogeneity classify(const std::vector<Value>& items) {
  bool ints = true, strings = true;
  int kind = -1;  // 0 null, 1 bool, 2 number, 3 string, 4 bytes
  for (const Value& v : items) {
    int k;
    switch (v.tag()) {
      case Tag::Null: k = 0; break;
      case Tag::Bool: k = 1; break;
      case Tag::Int: k = 2; break;
      case Tag::Float:
        if (std::isnan(v.as_float())) return Homogeneity::Mixed;
        k = 2;
        break;
      case Tag::Decimal: k = 2; break;
      case Tag::String: k = 3; break;
      case Tag::Bytes: k = 4; break;
      default: return Homogeneity::Mixed;
    }
    if (kind >= 0 && k != kind) return Homogeneity::Mixed;
    kind = k;
    ints = ints && v.is_int();
    strings = strings && v.is_string();
  }
  if (ints) return Homogeneity::Ints;
  if (strings) return Homogeneity::Strings;
  return Homogeneity::Comparable;
}

// Equal Ints cannot be told apart, so their order needs no stability.
void sort_ints(std::vector<Value>& items) {
  std::vector<int64_t> keys;
  keys.reserve(items.size());
  for (const Value& v : items) keys.push_back(v.as_int());
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size(); ++i) items[i] = Value::integer(keys[i]);
}

int64_t comparator_result(double f) {
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775808.0) return INT64_MAX;
  if (f <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(f));
}

}  // namespace

Expected<Value> builtin_sort(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  if (args[0].is_list() && args[0].as_list().size() >= 2 && classify(args[0].as_list()) == Homogeneity::Mixed) {
    // The sort may fail: work on a copy so that the caller's list stays as it was.
    std::vector<Value> copy = args[0].as_list();
    std::optional<std::string> failure;
    stable_sort_with(copy, OrderLess{&failure, "sort: can't compare "});
    if (failure) return error_text(std::move(*failure));
    return Value::list(std::move(copy));
  }
  auto taken = take_shared_list_arg(args, argc, self.name);
  if (!taken) return taken;
  if (taken->as_list().size() < 2) return taken;
  Homogeneity kind = classify(taken->as_list());
  auto& items = taken->list_mut();
  switch (kind) {
    case Homogeneity::Ints: sort_ints(items); break;
    case Homogeneity::Strings:
      std::stable_sort(items.begin(), items.end(),
                       [](const Value& a, const Value& b) { return a.as_string() < b.as_string(); });
      break;
    default: {
      std::optional<std::string> failure;  // stays empty: every pair is comparable
      stable_sort_with(items, OrderLess{&failure, "sort: can't compare "});
      break;
    }
  }
  return taken;
}

Expected<Value> builtin_sort_by(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  auto items = copy_list_arg(args, argc, 0, self.name);
  if (!items) return error_text(std::move(items).error());
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  CallbackCaller caller(std::move(*f), scope, self.name);
  struct Keyed {
    Value key;
    Value element;
  };
  std::vector<Keyed> pairs;
  pairs.reserve(items->size());
  for (Value& e : *items) {
    auto key = caller.call1(e);
    if (!key) return key;
    pairs.push_back(Keyed{std::move(*key), std::move(e)});
  }
  std::optional<std::string> failure;
  OrderLess by_key{&failure, "sort_by: can't compare keys "};
  stable_sort_with(pairs, [&](const Keyed& a, const Keyed& b) { return by_key(a.key, b.key); });
  if (failure) return error_text(std::move(*failure));
  std::vector<Value> out;
  out.reserve(pairs.size());
  for (Keyed& p : pairs) out.push_back(std::move(p.element));
  return Value::list(std::move(out));
}

Expected<Value> builtin_sort_with(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  auto items = copy_list_arg(args, argc, 0, self.name);
  if (!items) return error_text(std::move(items).error());
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  // Binary insertion: each element's place among the ones before it is found by halving,
  // one comparator call a step. The order is kept as indices, so that an insertion moves
  // plain integers.
  struct Inserting final : CallbackLoop {
    explicit Inserting(const std::vector<Value>& items) : CallbackLoop(2, false), items(items) {
      placed.reserve(items.size());
    }
    // Places every element whose search is over, then asks for the next comparison.
    bool next(Value* args) override {
      while (lo == hi) {
        if (searching) {
          placed.insert(placed.begin() + static_cast<ptrdiff_t>(lo), k);
          ++k;
        }
        if (k == items.size()) return false;
        searching = true;
        lo = 0;
        hi = placed.size();
      }
      mid = (lo + hi) / 2;
      args[0] = items[placed[mid]];
      args[1] = items[k];
      return true;
    }
    bool take(Value&& answer) override {
      int64_t r;
      if (answer.is_int()) {
        r = answer.as_int();
      } else if (answer.is_float()) {
        r = comparator_result(answer.as_float());
      } else {
        failure = "sort_with: the comparator must return a number, got " + std::string(type_name(answer));
        return false;
      }
      if (r <= 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
      return true;
    }
    const std::vector<Value>& items;
    std::vector<size_t> placed;
    size_t k = 0, lo = 0, hi = 0, mid = 0;
    bool searching = false;
    std::optional<std::string> failure;
  } inserting(*items);
  CallbackCaller caller(std::move(*f), scope, self.name);
  if (auto done = caller.each(inserting); !done) return error_text(std::move(done).error());
  if (inserting.failure) return error_text(std::move(*inserting.failure));
  std::vector<Value> out;
  out.reserve(inserting.placed.size());
  for (size_t i : inserting.placed) out.push_back(std::move((*items)[i]));
  return Value::list(std::move(out));
}

}  // namespace vemo
