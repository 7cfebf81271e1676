/*
 * Decides whether two dynamically typed values are equal, how they order, and whether comparing
 * them would set a float against a decimal. Equality and the mixing check walk nested values
 * through a worklist of pointer pairs instead of recursing, so deep nesting uses heap rather than
 * call stack. In the equality walk a step that returns true only means that no difference has
 * turned up yet; the verdict stands once the worklist is empty. The pairs point into the operands
 * themselves, so neither may change during a walk. Ordering covers scalars only and needs no
 * worklist.
 */
#include "runtime/value_compare.h"

#include <cmath>
#include <utility>
#include <vector>

namespace vemo {
namespace {

using Pair = std::pair<const Value*, const Value*>;

// Matches a list against a range without building the range's values: [3, 4, 5] equals a range
// with start 3 and count 3. Checking the size first keeps every `i` below the count, and makes an
// empty list equal any empty range.
bool list_equals_range(const std::vector<Value>& items, const Value& range) {
  if (static_cast<uint64_t>(range.range_count()) != items.size()) return false;
  const int64_t start = range.range_start();
  for (size_t i = 0; i < items.size(); ++i) {
    const Value& e = items[i];
    if (!e.is_int() || e.as_int() != start + static_cast<int64_t>(i)) return false;
  }
  return true;
}

// Declared ahead because it and `equal_elements` call each other. A true result is provisional:
// pairs it left on `pending` must still be compared.
bool equal_step(const Value& a, const Value& b, std::vector<Pair>& pending);

// The tags whose same-tag comparison may queue further pairs. Range is left out because
// `equal_step` settles it at once.
bool holds_values(Tag t) { return t == Tag::List || t == Tag::Map || t == Tag::Struct || t == Tag::Secret; }

// Flat elements compare at once; nested ones are left on `pending` so depth costs no stack.
bool equal_elements(const std::vector<Value>& a, const std::vector<Value>& b, std::vector<Pair>& pending) {
  // The caller has already checked that both lists have the same length; `b` is indexed by the
  // size of `a`.
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].is_int() && b[i].is_int()) {
      if (a[i].as_int() != b[i].as_int()) return false;
    } else if (holds_values(a[i].tag()) && a[i].tag() == b[i].tag()) {
      pending.emplace_back(&a[i], &b[i]);
    } else if (!equal_step(a[i], b[i], pending)) {
      return false;
    }
  }
  return true;
}

// Compares one pair; nested pairs still to compare go onto `pending`.
bool equal_step(const Value& a, const Value& b, std::vector<Pair>& pending) {
  Tag ta = a.tag(), tb = b.tag();
  switch (ta) {
    case Tag::Null: return tb == Tag::Null;
    case Tag::Bool: return tb == Tag::Bool && a.as_bool() == b.as_bool();
    // An Int and a Decimal meet as Decimals, while a Float on either side brings the other to
    // double. The Float and Decimal cases mirror these conversions, so swapping the operands gives
    // the same answer.
    case Tag::Int:
      if (tb == Tag::Int) return a.as_int() == b.as_int();
      if (tb == Tag::Float) return static_cast<double>(a.as_int()) == b.as_float();
      if (tb == Tag::Decimal) return Decimal::compare(Decimal::from_int(a.as_int()), b.as_decimal()) == 0;
      return false;
    case Tag::Float:
      if (tb == Tag::Float) return a.as_float() == b.as_float();
      if (tb == Tag::Int) return a.as_float() == static_cast<double>(b.as_int());
      if (tb == Tag::Decimal) return a.as_float() == b.as_decimal().to_double();
      return false;
    case Tag::Decimal:
      if (tb == Tag::Decimal) return Decimal::compare(a.as_decimal(), b.as_decimal()) == 0;
      if (tb == Tag::Int) return Decimal::compare(a.as_decimal(), Decimal::from_int(b.as_int())) == 0;
      if (tb == Tag::Float) return a.as_decimal().to_double() == b.as_float();
      return false;
    case Tag::String:
      return tb == Tag::String && (a.shares_payload_with(b) || a.as_string() == b.as_string());
    case Tag::Bytes:
      return tb == Tag::Bytes && (a.shares_payload_with(b) || a.as_bytes() == b.as_bytes());
    case Tag::List:
      if (tb == Tag::Range) return list_equals_range(a.as_list(), b);
      if (tb != Tag::List) return false;
      // One shared payload settles the whole subtree without visiting its elements.
      if (a.shares_payload_with(b)) return true;
      if (a.as_list().size() != b.as_list().size()) return false;
      return equal_elements(a.as_list(), b.as_list(), pending);
    case Tag::Range:
      if (tb == Tag::List) return list_equals_range(b.as_list(), a);
      if (tb != Tag::Range) return false;
      {
        const int64_t n = a.range_count();
        // The start counts only when there are values: 5..5 and 9..9 both have count 0 and are
        // equal.
        return n == b.range_count() &&
               (a.range_start() == b.range_start() || n == 0);
      }
    case Tag::Map:
      if (tb != Tag::Map) return false;
      if (a.shares_payload_with(b)) return true;
      // Maps and structs share the keyed comparison below; `ta` is tested again there to tell them
      // apart.
      [[fallthrough]];
    case Tag::Struct: {
      if (ta == Tag::Struct) {
        if (tb != Tag::Struct || a.as_struct().name != b.as_struct().name) return false;
        if (a.shares_payload_with(b)) return true;
      }
      // Equal sizes plus every key of one side found in the other means the same key set, so the
      // order of entries doesn't matter. The values are only queued here, not compared.
      auto pair_up = [&](const auto& ma, const auto& mb) {
        if (ma.size() != mb.size()) return false;
        for (const auto& e : ma) {
          const Value* other = mb.find(e.key);
          if (!other) return false;
          pending.emplace_back(&e.value, other);
        }
        return true;
      };
      if (ta == Tag::Map) return pair_up(a.as_map(), b.as_map());
      return pair_up(a.as_struct().fields, b.as_struct().fields);
    }
    // Equality by identity: two cells with equal contents differ unless they share one payload.
    case Tag::Task:
    case Tag::Channel:
    case Tag::Cell:
      return tb == ta && a.shares_payload_with(b);
    case Tag::Secret:
      if (tb != Tag::Secret) return false;
      if (a.shares_payload_with(b)) return true;
      pending.emplace_back(&a.secret_inner(), &b.secret_inner());
      return true;
    // Unequal to everything, even to the same function, when such a pair is compared directly.
    case Tag::Function:
    case Tag::NativeFn:
    case Tag::Module:
    case Tag::StreamingResult:
    case Tag::VmFunction:
      return false;
  }
  return false;
}

}  // namespace

bool values_equal(const Value& a, const Value& b) {
  std::vector<Pair> pending;
  if (!equal_step(a, b, pending)) return false;
  while (!pending.empty()) {
    // Copied out before the pop, because `equal_step` may push and reallocate the vector. Taking
    // from the back makes the walk depth-first, and the first difference ends it with the
    // remaining pairs dropped.
    Pair p = pending.back();
    pending.pop_back();
    if (!equal_step(*p.first, *p.second, pending)) return false;
  }
  return true;
}

namespace {

// NaN has to be caught first: both comparisons below are false for it, so it would otherwise fall
// through to Equal.
std::optional<Order> order_doubles(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::nullopt;
  if (a < b) return Order::Less;
  if (a > b) return Order::Greater;
  return Order::Equal;
}

// Looks only at the sign, so any negative or positive result of a three-way compare will do.
Order order_of(int c) { return c < 0 ? Order::Less : c > 0 ? Order::Greater : Order::Equal; }

Order order_bytes(std::string_view a, std::string_view b) {
  // std::string compares as unsigned bytes, the shorter first on a common prefix.
  return order_of(a.compare(b));
}

}  // namespace

// Converts mixed numbers the same way as `equal_step`. Unlike equality, it gives no answer for
// differing non-numeric tags.
std::optional<Order> order_values(const Value& a, const Value& b) {
  Tag ta = a.tag(), tb = b.tag();
  switch (ta) {
    case Tag::Null:
      if (tb == Tag::Null) return Order::Equal;
      return std::nullopt;
    case Tag::Bool:
      // False orders before true: 0 - 1 is -1, which becomes Less.
      if (tb == Tag::Bool) return order_of(static_cast<int>(a.as_bool()) - static_cast<int>(b.as_bool()));
      return std::nullopt;
    case Tag::Int:
      // Compared directly rather than by subtraction, which could overflow for Ints far apart.
      if (tb == Tag::Int) return a.as_int() < b.as_int() ? Order::Less : a.as_int() > b.as_int() ? Order::Greater : Order::Equal;
      if (tb == Tag::Float) return order_doubles(static_cast<double>(a.as_int()), b.as_float());
      if (tb == Tag::Decimal) return order_of(Decimal::compare(Decimal::from_int(a.as_int()), b.as_decimal()));
      return std::nullopt;
    case Tag::Float:
      if (tb == Tag::Float) return order_doubles(a.as_float(), b.as_float());
      if (tb == Tag::Int) return order_doubles(a.as_float(), static_cast<double>(b.as_int()));
      if (tb == Tag::Decimal) return order_doubles(a.as_float(), b.as_decimal().to_double());
      return std::nullopt;
    case Tag::Decimal:
      if (tb == Tag::Decimal) return order_of(Decimal::compare(a.as_decimal(), b.as_decimal()));
      if (tb == Tag::Int) return order_of(Decimal::compare(a.as_decimal(), Decimal::from_int(b.as_int())));
      if (tb == Tag::Float) return order_doubles(a.as_decimal().to_double(), b.as_float());
      return std::nullopt;
    case Tag::String:
      if (tb == Tag::String) return order_bytes(a.as_string(), b.as_string());
      return std::nullopt;
    case Tag::Bytes:
      if (tb == Tag::Bytes) return order_bytes(a.as_bytes(), b.as_bytes());
      return std::nullopt;
    // Lists, ranges, maps, structs and the remaining tags have no order, not even against
    // themselves.
    default:
      return std::nullopt;
  }
}

namespace {

bool is_float_decimal_pair(Tag a, Tag b) {
  return (a == Tag::Float && b == Tag::Decimal) || (a == Tag::Decimal && b == Tag::Float);
}

// Consumes `pending` and stops at the first float/decimal pair. Unlike the equality walk, it
// carries on past unequal values, differing lengths and missing keys, since those don't rule out a
// mix elsewhere.
bool mixes_walk(std::vector<Pair>& pending) {
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    Tag ta = a->tag(), tb = b->tag();
    if (is_float_decimal_pair(ta, tb)) return true;
    if (ta == Tag::List && tb == Tag::List) {
      const auto& la = a->as_list();
      const auto& lb = b->as_list();
      // Only positions present in both lists are paired, so a longer list's extra elements are
      // ignored.
      for (size_t i = 0, n = std::min(la.size(), lb.size()); i < n; ++i) {
        Tag ea = la[i].tag(), eb = lb[i].tag();
        if (is_float_decimal_pair(ea, eb)) return true;
        // Scalar pairs were tested just above, so only containers that can hide a deeper mix are
        // queued.
        if (ea == eb && (ea == Tag::List || ea == Tag::Map || ea == Tag::Struct)) pending.emplace_back(&la[i], &lb[i]);
      }
    } else if ((ta == Tag::Map && tb == Tag::Map) ||
               (ta == Tag::Struct && tb == Tag::Struct && a->as_struct().name == b->as_struct().name)) {
      // Keys found on one side only are skipped. Scalar values are queued too, and get their tag
      // test when popped.
      auto pair_up = [&](const auto& ma, const auto& mb) {
        for (const auto& e : ma)
          if (const Value* other = mb.find(e.key)) pending.emplace_back(&e.value, other);
      };
      if (ta == Tag::Map) pair_up(a->as_map(), b->as_map());
      else pair_up(a->as_struct().fields, b->as_struct().fields);
    }
  }
  return false;
}

}  // namespace

bool mixes_decimal_and_float(const Value& a, const Value& b) {
  Tag ta = a.tag(), tb = b.tag();
  if (is_float_decimal_pair(ta, tb)) return true;
  // Scalars and differing tags are answered without allocating a worklist.
  bool nested = (ta == tb) && (ta == Tag::List || ta == Tag::Map || ta == Tag::Struct);
  if (!nested) return false;
  std::vector<Pair> pending{{&a, &b}};
  return mixes_walk(pending);
}

}  // namespace vemo
