// Conversions between value kinds: bool, int, float, decimal, string, bytes, list.
#include <cmath>
#include <cstdlib>

#include "runtime/builtins/bodies.h"
#include "runtime/builtins/decimal_rounding.h"
#include "runtime/builtins/registry.h"
#include "runtime/value_text.h"
#include "support/ascii.h"
#include "support/utf8.h"

namespace vemo {
namespace {

Expected<Value> int_from_text(std::string_view text) {
  text = trim_whitespace(text);
  if (text.empty()) return error_text("Can't convert to int: cannot parse integer from empty string");
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Catches a sign with nothing after it, which the loop below would otherwise accept as 0.
  if (text.empty()) return error_text("Can't convert to int: invalid digit found in string");
  // The negative side reaches one further: 2^63 is allowed after a minus sign, 2^63 - 1 without
  // one.
  uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  uint64_t mag = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return error_text("Can't convert to int: invalid digit found in string");
    unsigned digit = static_cast<unsigned>(c - '0');
    // Asks whether `mag * 10 + digit` would pass the limit without computing it, as that could
    // wrap. For a positive number with `mag` at 922337203685477580, a 7 still fits, while an 8
    // makes the right side 922337203685477579 and overflows.
    if (mag > (limit - digit) / 10) overflow = true;
    // After an overflow the loop goes on only to check the characters, so a long number with a
    // stray letter is reported as an invalid digit and not as too large.
    if (!overflow) mag = mag * 10 + digit;
  }
  if (overflow) {
    return error_text(negative ? "Can't convert to int: number too small to fit in target type"
                               : "Can't convert to int: number too large to fit in target type");
  }
  // Negated while still unsigned, because a magnitude of 2^63 has no positive int64_t form; the
  // wrapped result converts to INT64_MIN.
  return Value::integer(negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag));
}

// Accepts less than `strtod` would: hexadecimal forms such as "0x10" are refused, as is any text
// after the number.
bool is_float_literal(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (equals_ignoring_ascii_case(t, "inf") || equals_ignoring_ascii_case(t, "infinity") || equals_ignoring_ascii_case(t, "nan")) {
    return true;
  }
  size_t i = 0, digits = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      ++digits;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." doesn't.
  if (digits == 0) return false;
  if (i == t.size()) return true;
  if (t[i] != 'e' && t[i] != 'E') return false;
  ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t exp_digits = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++exp_digits;
  // An exponent needs digits and must end the text, so "1e" and "1e5x" are refused.
  return exp_digits > 0 && i == t.size();
}

Expected<Value> float_from_text(std::string_view text) {
  text = trim_whitespace(text);
  if (text.empty()) return error_text("Can't convert to float: cannot parse float from empty string");
  if (!is_float_literal(text)) return error_text("Can't convert to float: invalid float literal");
  // The literal is validated, so strtod sees only the forms above; the C locale stays.
  std::string copy(text);
  // `strtod` needs the terminating null that a string_view doesn't promise, hence the copy. A
  // literal that is too large, such as "1e999", gives infinity and no error.
  return Value::floating(std::strtod(copy.c_str(), nullptr));
}

// The argument moved out of its slot, a stream waited for and a range turned into a list.
Expected<Value> take_forced(Value& slot) {
  // The slot is emptied even when the wait below fails, so callers work only with the returned
  // value.
  Value v = std::move(slot);
  if (v.is(Tag::StreamingResult)) {
    auto forced = force_value(v);
    if (!forced) return forced;
    v = std::move(*forced);
  }
  // Tested after the wait, so a stream that yields a range is turned into a list as well.
  if (v.is(Tag::Range)) return range_to_list(v);
  return v;
}

// Casting a double outside the int64_t range is undefined, so such values are pinned to the
// nearest limit. A NaN would pass both comparisons and reach the cast; `builtin_int` rules it out
// beforehand.
int64_t saturating_int(double truncated) {
  // The bound is 2^63 itself, as INT64_MAX has no exact double. On the other side -2^63 does fit,
  // so that test is strict.
  if (truncated >= 9223372036854775808.0) return INT64_MAX;
  if (truncated < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(truncated);
}

}  // namespace

Expected<Value> builtin_bool(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  return Value::boolean(is_truthy(args[0]));
}

Expected<Value> builtin_int(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  const Value& v = args[0];
  switch (v.tag()) {
    case Tag::Bool: return Value::integer(v.as_bool() ? 1 : 0);
    case Tag::Int: return v;
    case Tag::Float: {
      double f = v.as_float();
      if (!std::isfinite(f)) {
        return error_text("Can't convert " + float_display_text(f) + " to int (not a finite number)");
      }
      // Fractions are cut toward zero, so -2.7 gives -2. A finite float that is too large
      // saturates: 1e300 gives INT64_MAX.
      return Value::integer(saturating_int(std::trunc(f)));
    }
    case Tag::Decimal: {
      RoundedDecimal r = round_decimal(v.as_decimal(), RoundMode::TowardZero);
      // Unlike a float, a decimal outside the Int range is an error and is not pinned to a limit.
      if (!r.value) return error_text("int: " + r.text + " does not fit in an int");
      return Value::integer(*r.value);
    }
    case Tag::String: return int_from_text(v.as_string());
    default: return error_text("Can't convert " + std::string(type_name(v)) + " to int");
  }
}

Expected<Value> builtin_float(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  const Value& v = args[0];
  switch (v.tag()) {
    case Tag::Int: return Value::floating(static_cast<double>(v.as_int()));
    case Tag::Float: return v;
    case Tag::String: return float_from_text(v.as_string());
    default: return error_text("Can't convert " + std::string(type_name(v)) + " to float");
  }
}

Expected<Value> builtin_decimal(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  const Value& v = args[0];
  switch (v.tag()) {
    case Tag::Int: return Value::decimal(Decimal::from_int(v.as_int()));
    case Tag::Float:
      // Refused because a float has already lost the written digits: 0.1 is stored as a nearby
      // binary fraction, and a decimal made from it would carry that difference.
      return error_text(
          "decimal(float) is lossy; pass a string, e.g. decimal(\"0.1\"), to keep the exact value");
    case Tag::Decimal: return v;
    case Tag::String: {
      std::string_view text = trim_whitespace(v.as_string());
      if (text.empty()) return error_text("Can't convert to decimal: Invalid decimal: empty");
      auto d = Decimal::parse(text);
      if (!d) return error_text("Can't convert to decimal: Invalid decimal: '" + std::string(text) + "'");
      return Value::decimal(*d);
    }
    default: return error_text("Can't convert " + std::string(type_name(v)) + " to decimal");
  }
}

Value string_of_int(int64_t i) {
  char digits[kMaxIntText];
  // `put_int` returns the end of what it wrote, so the distance from the start is the length: 42
  // gives 2. The buffer needs no terminating null.
  return Value::string(std::string_view(digits, static_cast<size_t>(put_int(digits, i) - digits)));
}

Expected<Value> builtin_string(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  // Ints and strings are answered before `force_value`, as there is nothing to wait for.
  if (args[0].is_int()) return string_of_int(args[0].as_int());
  if (args[0].is_string()) return std::move(args[0]);
  auto forced = force_value(args[0]);
  if (!forced) return forced;
  Value& v = *forced;
  // A stream may have turned into a string by now; it is returned as it is and not rendered for
  // display.
  if (v.is_string()) return std::move(v);
  if (v.is(Tag::Bytes)) {
    // Bytes become text only when they are valid UTF-8, so a string never silently gets
    // replacement characters here.
    if (!utf8_valid(v.as_bytes())) {
      return error_text(
          "string: these bytes aren't valid UTF-8 - use string.from_utf8_lossy(b) for replacement chars, or keep "
          "working with bytes");
    }
    return Value::string(v.as_bytes());
  }
  return Value::string(display_value(v));
}

Expected<Value> builtin_bytes(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  auto taken = take_forced(args[0]);
  if (!taken) return taken;
  Value& v = *taken;
  switch (v.tag()) {
    case Tag::String: {
      return Value::bytes(std::string(v.as_string()));
    }
    case Tag::Bytes: return std::move(v);
    case Tag::List: {
      const auto& items = v.as_list();
      std::string out;
      out.reserve(items.size());
      for (const Value& e : items) {
        // The kind is tested first, so `as_int` is read only from an Int. The limits make the cast
        // to `char` below lossless; 256 would otherwise turn into 0.
        if (!e.is_int() || e.as_int() < 0 || e.as_int() > 255) {
          return error_text("bytes: list elements must be integers 0..=255 (got " + display_value(e) + ")");
        }
        out.push_back(static_cast<char>(e.as_int()));
      }
      return Value::bytes(std::move(out));
    }
    default:
      return error_text("Can't convert " + std::string(type_name(v)) +
                        " to bytes - use a string or a list of integers 0..=255");
  }
}

Expected<Value> builtin_list(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  auto taken = take_forced(args[0]);
  if (!taken) return taken;
  Value& v = *taken;
  if (v.is_list()) return std::move(v);
  if (v.is(Tag::Bytes)) {
    const std::string& data = v.as_bytes();
    std::vector<Value> items;
    items.reserve(data.size());
    // `unsigned char` matters: where plain `char` is signed, byte 0xFF would come out as -1. As
    // 255 it is accepted again by `builtin_bytes`, so the list converts back to the same bytes.
    for (unsigned char c : data) items.push_back(Value::integer(c));
    return Value::list(std::move(items));
  }
  return error_text("Can't convert " + std::string(type_name(v)) +
                    " to a list - list() supports bytes, list, and range (for a string use chars())");
}

}  // namespace vemo
