/*
 * Turns parsed literals into runtime values, computes ranges and bitwise complements, and builds
 * the texts of common errors. Failures come back as error texts in `Expected` rather than being
 * thrown. Both ways of making a range end in the one integer count, which is where overflow is
 * handled.
 */
#include "runtime/value_helpers.h"

#include <limits>
#include <variant>

#include "runtime/value_text.h"
#include "parser/ast.h"

namespace vemo {

Value literal_value(const Literal& literal) {
  // The case numbers are positions in the variant, so they must follow the order of its
  // alternatives; any index past 5 becomes null.
  switch (literal.index()) {
    case 0: return Value::integer(std::get<Literal::Integer>(literal).value);
    case 1: return Value::floating(std::get<Literal::Float>(literal).value);
    case 2: return Value::decimal(std::get<Literal::Decimal>(literal).value);
    case 3: return Value::string(std::get<Literal::String>(literal).value);
    case 4: {
      const auto& b = std::get<Literal::Bytes>(literal).value;
      return Value::bytes(std::string(b.begin(), b.end()));
    }
    case 5: return Value::boolean(std::get<Literal::Bool>(literal).value);
    default: return Value::null();
  }
}

Expected<Value> bit_not_value(const Value& v) {
  if (v.is_int()) return Value::integer(~v.as_int());
  if (v.is(Tag::Bytes)) {
    std::string out = v.as_bytes();
    // Works on a copy, leaving the operand's bytes alone. The complement is computed as an int and
    // cast back to one byte: 0x0F becomes 0xF0.
    for (char& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
    return Value::bytes(std::move(out));
  }
  return error_text("Can't apply bnot to " + std::string(type_name(v)) + " - it works on int and bytes");
}

std::string index_out_of_bounds_text(int64_t index, int64_t length) {
  return "index " + std::to_string(index) + " is out of bounds (len " + std::to_string(length) + ")";
}

std::string range_bounds_text(const Value& start, const Value& end) {
  return "Range bounds must be integers, got " + std::string(type_name(start)) + " and " + std::string(type_name(end));
}

Expected<CountedRange> counted_range(int64_t start, int64_t end, uint8_t added) {
  // 128 bits hold the difference of any two int64 values. 2..=5 gives 5 - 2 + 1 = 4, and 5..2
  // gives -3, which is clamped to 0. The smallest to the largest Int has more values than an int64
  // can count and is refused.
  __int128 count = static_cast<__int128>(end) - start + added;
  if (count < 0) count = 0;
  if (count > std::numeric_limits<int64_t>::max()) {
    return error_text("range " + std::to_string(start) + (added ? "..=" : "..") + std::to_string(end) +
                      " has more values than an Int can count");
  }
  return CountedRange{start, static_cast<int64_t>(count)};
}

Expected<CountedRange> counted_range(const Value& start, const Value& end, uint8_t added) {
  // Both tags are checked before either `as_int`, and the message names both types even if only
  // one is wrong.
  if (!start.is_int() || !end.is_int()) return error_text(range_bounds_text(start, end));
  return counted_range(start.as_int(), end.as_int(), added);
}

Expected<Value> make_range_value(const Value& start, const Value& end, bool inclusive) {
  auto counted = counted_range(start, end, inclusive ? 1 : 0);
  // The error is wrapped again because the two `Expected` types differ in their value.
  if (!counted) return error_text(std::move(counted).error());
  return Value::range_of(counted->start, counted->count);
}

std::string cant_iterate_text(const Value& v) { return "Can't iterate over " + std::string(type_name(v)); }

std::string error_message_text(const Value& v) {
  if (v.is_string()) return std::string(v.as_string());
  if (v.is_map()) {
    // The "message" entry may be of any type and is rendered as display text. A map without one
    // falls through and is shown whole.
    if (const Value* m = v.as_map().find("message")) return display_value(*m);
  }
  return display_value(v);
}

}  // namespace vemo
