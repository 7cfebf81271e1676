/*
 * Computes the binary operators on two values and gives either a new value or an error text; the
 * operands are never changed. `binary_op` tries a short way for two integers, refuses to compare a
 * decimal with a float, then lets `by_kind` pick the function for the operator. The arithmetic
 * functions first ask `numeric_kind` which number type both sides are brought to, and only then
 * look at texts, bytes and lists. Failed allocations are turned into error texts in one place,
 * `binary_op`, so the helpers may throw.
 */
#include "runtime/binary_op.h"

#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "runtime/value_compare.h"
#include "runtime/value_text.h"
#include "support/out_of_memory.h"

namespace vemo {
namespace {

std::string tn(const Value& v) { return std::string(type_name(v)); }

// The fallback texts name the types of the operands, not their values. They are the last resort,
// after every pair that the operator supports or refuses with a message of its own.
ErrorText add_fallback(const Value& l, const Value& r) {
  return error_text("Can't add " + tn(l) + " and " + tn(r) +
                    " - try converting one with int(), float(), string(), or decimal().");
}
ErrorText sub_fallback(const Value& l, const Value& r) {
  return error_text("Can't subtract " + tn(l) + " and " + tn(r) + " - both sides need to be numbers.");
}
ErrorText mul_fallback(const Value& l, const Value& r) {
  return error_text("Can't multiply " + tn(l) + " and " + tn(r) +
                    " - numbers only (or a string times an int).");
}
ErrorText div_fallback(const Value& l, const Value& r) {
  return error_text("Can't divide " + tn(l) + " and " + tn(r) + " - both sides need to be numbers.");
}
ErrorText mod_fallback(const Value& l, const Value& r) {
  return error_text("Can't take " + tn(l) + " modulo " + tn(r) + " - both sides need to be numbers.");
}

constexpr const char* kDivideByZero = "Can't divide by zero.";
constexpr const char* kModuloZero = "Can't take the remainder modulo zero.";

// The tags that `numeric_kind` accepts; any other tag on either side makes the pair non-numeric.
bool is_number(Tag t) { return t == Tag::Int || t == Tag::Float || t == Tag::Decimal; }

// The operands of a numeric operator, brought to one kind.
enum class NumKind { Int, Float, Decimal, None };

// An int adapts to the other side: int with float gives Float, int with decimal gives Decimal.
// Float with decimal gives None, the same as a non-number, and so ends in the operator's fallback
// text.
NumKind numeric_kind(const Value& l, const Value& r) {
  Tag a = l.tag(), b = r.tag();
  if (!is_number(a) || !is_number(b)) return NumKind::None;
  if (a == Tag::Int && b == Tag::Int) return NumKind::Int;
  if (a == Tag::Decimal || b == Tag::Decimal) {
    // A float never meets a decimal in arithmetic.
    return (a == Tag::Float || b == Tag::Float) ? NumKind::None : NumKind::Decimal;
  }
  return NumKind::Float;
}

// Call it only for an int or a float, which `NumKind::Float` guarantees. Integers beyond 2^53 may
// be rounded: 9007199254740993 becomes 9007199254740992.
double as_double(const Value& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float(); }
// The counterpart for `NumKind::Decimal`, where each side is an int or a decimal.
Decimal as_dec(const Value& v) { return v.is_int() ? Decimal::from_int(v.as_int()) : v.as_decimal(); }

// An empty optional is the decimal operation's sign of failure; the caller supplies the text,
// since only it knows which operation ran.
Expected<Value> decimal_result(std::optional<Decimal> d, const char* overflow) {
  if (!d) return error_text(overflow);
  return Value::decimal(*d);
}

// Sizes the result first and then copies the text into it `count` times: "ab" times 3 takes 6
// bytes and three copies. A count of zero gives an empty text.
Expected<Value> repeat_text(std::string_view text, int64_t count) {
  if (count < 0) return error_text("Can't repeat a string a negative number of times");
  size_t total = 0;
  // The count is known not to be negative here, so the cast to unsigned keeps its value. The
  // product is tested for overflow before it is held against `kMaxTextBytes`; a wrapped product
  // could look small enough.
  if (__builtin_mul_overflow(text.size(), static_cast<uint64_t>(count), &total) || total > kMaxTextBytes) {
    return error_text("Can't repeat a string " + std::to_string(count) +
                      " times - the result would be too large");
  }
  char* w = nullptr;
  Value out = Value::string_to_fill(total, &w);
  // An empty text skips the loop altogether; otherwise a huge count would spin through copies of
  // nothing.
  for (int64_t i = 0; i < count && !text.empty(); ++i, w += text.size()) std::memcpy(w, text.data(), text.size());
  return out;
}

// Ranges are expanded to lists first, so list and range join in either order. The elements are
// copied, because both operands stay with their holders.
Expected<Value> join_lists(const Value& l, const Value& r) {
  auto left = range_to_list(l);
  if (!left) return left;
  auto right = range_to_list(r);
  if (!right) return right;
  const auto& a = left->as_list();
  const auto& b = right->as_list();
  std::vector<Value> items;
  // Reserving the joined size up front leaves a single allocation for the two inserts.
  items.reserve(a.size() + b.size());
  items.insert(items.end(), a.begin(), a.end());
  items.insert(items.end(), b.begin(), b.end());
  return Value::list(std::move(items));
}

// The order of the tests matters: numbers first, then the text pairs that are refused, and only
// then the branches that render the other side as text.
Expected<Value> add(const Value& l, const Value& r) {
  Tag a = l.tag(), b = r.tag();
  switch (numeric_kind(l, r)) {
    case NumKind::Int: {
      int64_t out;
      if (__builtin_add_overflow(l.as_int(), r.as_int(), &out))
        return error_text("That addition overflowed - the result is too big for a 64-bit integer.");
      return Value::integer(out);
    }
    case NumKind::Float: return Value::floating(as_double(l) + as_double(r));
    case NumKind::Decimal:
      return decimal_result(Decimal::add(as_dec(l), as_dec(r)), "That decimal addition overflowed.");
    case NumKind::None: break;
  }
  // Refused before the text branches below, where `append_display` would otherwise render the
  // bytes into the string.
  if ((a == Tag::String && b == Tag::Bytes) || (a == Tag::Bytes && b == Tag::String)) {
    return error_text(
        "Can't add bytes and string - decode with string(b) or encode with bytes(s) to pick a side explicitly");
  }
  if ((a == Tag::String && b == Tag::Secret) || (a == Tag::Secret && b == Tag::String))
    return error_text("Can't add string and secret - use reveal(s) to use the value deliberately");
  if (a == Tag::String) {
    std::string_view head = l.as_string();
    if (b == Tag::String || b == Tag::Int) {
      // One allocation: the joined size is known, and the text is written in place.
      const size_t tail = b == Tag::String ? r.as_string().size() : int_text_size(r.as_int());
      char* w = nullptr;
      Value sum = Value::string_to_fill(head.size() + tail, &w);
      std::memcpy(w, head.data(), head.size());
      w += head.size();
      if (b == Tag::String) {
        std::memcpy(w, r.as_string().data(), tail);
      } else {
        put_int(w, r.as_int());
      }
      return sum;
    }
    // Other right operands have no size known ahead, so the text grows in a string of its own.
    std::string out(head);
    append_display(out, r);
    return Value::string(out);
  }
  // The mirror case, with the text on the right: the left value is rendered and the text appended
  // to it.
  if (b == Tag::String && a != Tag::Bytes && a != Tag::Secret) {
    std::string out = display_value(l);
    out += r.as_string();
    return Value::string(std::move(out));
  }
  if (a == Tag::Bytes && b == Tag::Bytes) return Value::bytes(l.as_bytes() + r.as_bytes());
  bool a_seq = a == Tag::List || a == Tag::Range;
  bool b_seq = b == Tag::List || b == Tag::Range;
  if (a_seq && b_seq) return join_lists(l, r);
  return add_fallback(l, r);
}

// Unlike `+` and `*`, subtraction has no meaning beyond numbers, so a pair without a common kind
// fails straight away.
Expected<Value> sub(const Value& l, const Value& r) {
  switch (numeric_kind(l, r)) {
    case NumKind::Int: {
      int64_t out;
      if (__builtin_sub_overflow(l.as_int(), r.as_int(), &out))
        return error_text("That subtraction overflowed - the result is too big for a 64-bit integer.");
      return Value::integer(out);
    }
    case NumKind::Float: return Value::floating(as_double(l) - as_double(r));
    case NumKind::Decimal:
      return decimal_result(Decimal::sub(as_dec(l), as_dec(r)), "That decimal subtraction overflowed.");
    case NumKind::None: return sub_fallback(l, r);
  }
  return sub_fallback(l, r);
}

// Besides numbers, a text times an int repeats the text, in either order: "ab" * 3 and 3 * "ab"
// both give "ababab".
Expected<Value> mul(const Value& l, const Value& r) {
  switch (numeric_kind(l, r)) {
    case NumKind::Int: {
      int64_t out;
      if (__builtin_mul_overflow(l.as_int(), r.as_int(), &out))
        return error_text("That multiplication overflowed - the result is too big for a 64-bit integer.");
      return Value::integer(out);
    }
    case NumKind::Float: return Value::floating(as_double(l) * as_double(r));
    case NumKind::Decimal:
      return decimal_result(Decimal::mul(as_dec(l), as_dec(r)), "That decimal multiplication overflowed.");
    case NumKind::None: break;
  }
  if (l.is_string() && r.is_int()) return repeat_text(l.as_string(), r.as_int());
  if (l.is_int() && r.is_string()) return repeat_text(r.as_string(), l.as_int());
  return mul_fallback(l, r);
}

// Two ints give an int, and one float operand makes the whole division a float one: 7 / 2 is 3, 7
// / 2.0 is 3.5. A zero divisor is an error in all three kinds.
Expected<Value> div(const Value& l, const Value& r) {
  switch (numeric_kind(l, r)) {
    case NumKind::Int: {
      int64_t a = l.as_int(), b = r.as_int();
      if (b == 0) return error_text(kDivideByZero);
      // The one quotient that does not fit: 2^63 is one more than the largest 64-bit integer, and
      // the C++ division would be undefined.
      if (a == INT64_MIN && b == -1)
        return error_text("That division overflowed - the result is too big for a 64-bit integer.");
      // Rounds towards zero, so -7 / 2 gives -3 and not -4.
      return Value::integer(a / b);
    }
    case NumKind::Float: {
      double b = as_double(r);
      // Negative zero compares equal to 0.0 and is caught too, so a zero divisor never yields an
      // infinity or NaN.
      if (b == 0.0) return error_text(kDivideByZero);
      return Value::floating(as_double(l) / b);
    }
    case NumKind::Decimal: {
      Decimal b = as_dec(r);
      if (b.is_zero()) return error_text(kDivideByZero);
      return decimal_result(Decimal::div(as_dec(l), b), "That decimal division overflowed.");
    }
    case NumKind::None: return div_fallback(l, r);
  }
  return div_fallback(l, r);
}

// Follows `div` in its zero and overflow checks, but is stricter about mixed operands: an int with
// a float is refused.
Expected<Value> mod(const Value& l, const Value& r) {
  switch (numeric_kind(l, r)) {
    case NumKind::Int: {
      int64_t a = l.as_int(), b = r.as_int();
      if (b == 0) return error_text(kModuloZero);
      // The remainder would be 0, but C++ leaves the operation undefined because the matching
      // quotient overflows.
      if (a == INT64_MIN && b == -1)
        return error_text("That modulo overflowed - the result is too big for a 64-bit integer.");
      // The result takes the sign of the left operand: -7 % 3 is -1. `std::fmod` below does the
      // same for floats.
      return Value::integer(a % b);
    }
    case NumKind::Float: {
      // Integers and floats do not mix under modulo.
      if (!l.is_float() || !r.is_float()) return mod_fallback(l, r);
      double b = r.as_float();
      if (b == 0.0) return error_text(kModuloZero);
      return Value::floating(std::fmod(l.as_float(), b));
    }
    case NumKind::Decimal: {
      Decimal b = as_dec(r);
      if (b.is_zero()) return error_text(kModuloZero);
      return decimal_result(Decimal::rem(as_dec(l), b), "That decimal modulo overflowed.");
    }
    case NumKind::None: return mod_fallback(l, r);
  }
  return mod_fallback(l, r);
}

// Each operator as messages name it; the text after "operator " is its source form.
constexpr std::string_view kOperatorNames[kBinaryOpCount] = {
    "operator +",  "operator -",  "operator *",  "operator /",    "operator %",   "operator ==",
    "operator !=", "operator <",  "operator >",  "operator <=",   "operator >=",  "operator and",
    "operator or", "operator band", "operator bor", "operator bxor", "operator shl", "operator shr"};

// Cuts the nine characters of "operator ", so "operator band" gives "band". A name without that
// prefix in the table would come out wrong.
std::string_view op_text(BinaryOp op) { return binary_op_name(op).substr(9); }

// One generic `apply` serves both integers and single bytes. On ints, 6 and 3 give 2 for `band`, 7
// for `bor` and 5 for `bxor`, which is the default case; callers must therefore pass only these
// three operators.
Expected<Value> bitwise(BinaryOp op, const Value& l, const Value& r) {
  auto apply = [op](auto a, auto b) {
    switch (op) {
      case BinaryOp::BAnd: return a & b;
      case BinaryOp::BOr: return a | b;
      default: return a ^ b;
    }
  };
  if (l.is_int() && r.is_int()) return Value::integer(apply(l.as_int(), r.as_int()));
  if (l.is(Tag::Bytes) && r.is(Tag::Bytes)) {
    const std::string& a = l.as_bytes();
    const std::string& b = r.as_bytes();
    // Lengths must match exactly; nothing is padded or cut. Two empty byte strings pass and give
    // an empty one.
    if (a.size() != b.size()) {
      return error_text(std::string(op_text(op)) + " on bytes needs operands of the same length (got " +
                        std::to_string(a.size()) + " and " + std::to_string(b.size()) + ")");
    }
    std::string out(a.size(), '\0');
    for (size_t i = 0; i < a.size(); ++i)
      out[i] = static_cast<char>(apply(static_cast<uint8_t>(a[i]), static_cast<uint8_t>(b[i])));
    return Value::bytes(std::move(out));
  }
  return error_text("Can't apply " + std::string(op_text(op)) + " to " + tn(l) + " and " + tn(r) +
                    " - bitwise ops work on int/int or bytes/bytes");
}

Expected<Value> shift(BinaryOp op, const Value& l, const Value& r) {
  if (!l.is_int() || !r.is_int()) {
    return error_text("Can't apply " + std::string(op_text(op)) + " to " + tn(l) + " and " + tn(r) +
                      " - shifts work on int only");
  }
  int64_t n = r.as_int();
  // Checked before either shift, because C++ leaves shifting a 64-bit value by a negative amount
  // or by 64 and more undefined.
  if (n < 0 || n > 63) {
    return error_text(std::string(op_text(op)) + ": shift amount must be in 0..64 (got " +
                      std::to_string(n) + ")");
  }
  // Goes through unsigned, so bits pushed out at the top are dropped without an overflow error: 1
  // shifted by 63 gives the smallest 64-bit integer.
  if (op == BinaryOp::Shl) return Value::integer(static_cast<int64_t>(static_cast<uint64_t>(l.as_int()) << n));
  // The sign bit is carried down, so -8 shifted right by 1 gives -4.
  return Value::integer(l.as_int() >> n);
}

// Relies on the six comparison operators standing next to each other in the enum, from `Eq` to
// `Gte`; an operator placed between them would count as a comparison.
bool is_comparison(BinaryOp op) { return op >= BinaryOp::Eq && op <= BinaryOp::Gte; }

// Two integers take no detour through the kind dispatch below; overflow and every
// other operator go the general way, which owns the messages.
std::optional<Value> int_fast_path(BinaryOp op, int64_t a, int64_t b) {
  int64_t out;
  switch (op) {
    case BinaryOp::Add:
      if (__builtin_add_overflow(a, b, &out)) break;
      return Value::integer(out);
    case BinaryOp::Sub:
      if (__builtin_sub_overflow(a, b, &out)) break;
      return Value::integer(out);
    case BinaryOp::Mul:
      if (__builtin_mul_overflow(a, b, &out)) break;
      return Value::integer(out);
    case BinaryOp::Eq: return Value::boolean(a == b);
    case BinaryOp::Neq: return Value::boolean(a != b);
    case BinaryOp::Lt: return Value::boolean(a < b);
    case BinaryOp::Gt: return Value::boolean(a > b);
    case BinaryOp::Lte: return Value::boolean(a <= b);
    case BinaryOp::Gte: return Value::boolean(a >= b);
    default: break;
  }
  // No value means "not decided here", not failure: an overflowing sum is computed again by `add`,
  // which reports it, and 1 / 0 gets its message from `div`.
  return std::nullopt;
}

Expected<Value> by_kind(BinaryOp op, const Value& left, const Value& right) {
  switch (op) {
    case BinaryOp::Add: return add(left, right);
    case BinaryOp::Sub: return sub(left, right);
    case BinaryOp::Mul: return mul(left, right);
    case BinaryOp::Div: return div(left, right);
    case BinaryOp::Mod: return mod(left, right);
    // Equality yields a boolean for operands of unlike types too, whereas the ordering below may
    // have no answer and then ends in an error.
    case BinaryOp::Eq: return Value::boolean(values_equal(left, right));
    case BinaryOp::Neq: return Value::boolean(!values_equal(left, right));
    case BinaryOp::Lt:
    case BinaryOp::Gt:
    case BinaryOp::Lte:
    case BinaryOp::Gte: {
      auto ord = order_values(left, right);
      if (!ord) return error_text("Can't compare " + tn(left) + " and " + tn(right));
      switch (op) {
        case BinaryOp::Lt: return Value::boolean(*ord == Order::Less);
        case BinaryOp::Gt: return Value::boolean(*ord == Order::Greater);
        case BinaryOp::Lte: return Value::boolean(*ord != Order::Greater);
        default: return Value::boolean(*ord != Order::Less);
      }
    }
    case BinaryOp::BAnd:
    case BinaryOp::BOr:
    case BinaryOp::BXor: return bitwise(op, left, right);
    case BinaryOp::Shl:
    case BinaryOp::Shr: return shift(op, left, right);
    // `and` and `or` may have to leave their right side unevaluated, which is impossible here
    // where both operands are already values, so they end in the error below.
    case BinaryOp::And:
    case BinaryOp::Or: break;
  }
  return error_text("logical operators are handled with short-circuit");
}

}  // namespace

// The entry point for all operators. Errors come back as texts, including the two allocation
// exceptions caught below.
Expected<Value> binary_op(BinaryOp op, const Value& left, const Value& right) {
  if (left.is_int() && right.is_int()) {
    if (auto r = int_fast_path(op, left.as_int(), right.as_int())) return std::move(*r);
  }
  // Must run before the dispatch, and covers `==` and `!=` as well: comparing a decimal with a
  // float is an error rather than plain false.
  if (is_comparison(op) && mixes_decimal_and_float(left, right))
    return error_text("Can't compare decimal and float - convert explicitly to choose exact or binary arithmetic.");
  // Joining, repeating and comparing build or walk values as large as memory allows. The
  // name is looked up only once an allocation failed.
  try {
    return by_kind(op, left, right);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Reached only from the two empty handlers above, since the `try` block otherwise returns.
  return error_text(out_of_memory_text(binary_op_name(op)));
}

// The enum value is the index into the table, so the names must stay in the order of `BinaryOp`.
// The view points at static text and stays valid.
std::string_view binary_op_name(BinaryOp op) { return kOperatorNames[static_cast<int>(op)]; }

}  // namespace vemo
