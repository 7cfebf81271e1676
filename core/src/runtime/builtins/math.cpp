// Math and type queries: abs, round, floor, ceil, pow, sqrt, type_of, is_null.
#include <cmath>

#include "runtime/builtins/bodies.h"
#include "runtime/builtins/decimal_rounding.h"

namespace vemo {
namespace {

std::string needs_number_text(std::string_view name, const Value& v) { return needs_type_text(name, "number", v); }

// Shared by round, floor and ceil. Decimals follow `mode` and floats follow `round_float`, so a
// caller must pass two that agree. An int is returned as it is.
Expected<Value> round_with(const BuiltinClosure& self, const Value* args, size_t argc, RoundMode mode,
                           double (*round_float)(double)) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  const Value& v = args[0];
  switch (v.tag()) {
    case Tag::Int: return v;
    case Tag::Float: {
      double f = v.as_float();
      // Refused up front: NaN would slip past both range checks below and reach a cast that is
      // undefined for it.
      if (!std::isfinite(f)) return error_text("Can't " + std::string(self.name) + " a non-finite float");
      double r = round_float(f);
      // The bound is 2^63, which a double holds exactly, unlike INT64_MAX. Casting a double
      // outside the range is undefined, so floats saturate here, while a decimal that large is an
      // error. -2^63 itself fits, hence the strict comparison on the next line.
      if (r >= 9223372036854775808.0) return Value::integer(INT64_MAX);
      if (r < -9223372036854775808.0) return Value::integer(INT64_MIN);
      return Value::integer(static_cast<int64_t>(r));
    }
    case Tag::Decimal: {
      RoundedDecimal r = round_decimal(v.as_decimal(), mode);
      if (!r.value) return error_text(std::string(self.name) + ": " + r.text + " does not fit in an int");
      return Value::integer(*r.value);
    }
    default: return error_text(needs_number_text(self.name, v));
  }
}

// A double raised to an integer power by repeated squaring.
double power_by_squaring(double base, int64_t n) {
  // Negated as unsigned, so INT64_MIN gives 2^63 without signed overflow.
  uint64_t bits = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  double r = (bits & 1) ? base : 1.0;
  // Each round squares the base and multiplies it in where the exponent has a set bit. For 2 to
  // the 5th, r starts at 2, the base goes to 4 and is skipped, then to 16, giving 32.
  for (bits >>= 1; bits != 0; bits >>= 1) {
    base *= base;
    if (bits & 1) r *= base;
  }
  return n < 0 ? 1.0 / r : r;
}

Expected<Value> exact_power(int64_t base, int64_t exponent) {
  // Needs a non-negative exponent, which builtin_pow ensures. The limit is checked before the base
  // is looked at, so even 1 to a larger power is refused.
  if (exponent > 4294967295LL) return error_text("Exponent too large");
  int64_t result = 1;
  uint64_t e = static_cast<uint64_t>(exponent);
  // Multiply the square only while it is still needed, so overflow means the power does.
  while (e != 0) {
    if (e & 1) {
      if (__builtin_mul_overflow(result, base, &result)) return error_text("Integer overflow in pow");
    }
    // For 3 to the 5th, result becomes 3, the base goes to 9 and then 81, and result ends as 243;
    // 81 is never squared.
    e >>= 1;
    if (e != 0 && __builtin_mul_overflow(base, base, &base)) {
      // The square overflows; the power still fits only when the result is 0.
      if (result == 0) return Value::integer(0);
      return error_text("Integer overflow in pow");
    }
  }
  // An exponent of 0 skips the loop and gives 1, for base 0 as well.
  return Value::integer(result);
}

}  // namespace

Expected<Value> builtin_round(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  // std::round also takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3 as a float or a
  // decimal.
  return round_with(self, args, argc, RoundMode::HalfAwayFromZero, [](double f) { return std::round(f); });
}

Expected<Value> builtin_floor(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return round_with(self, args, argc, RoundMode::Floor, [](double f) { return std::floor(f); });
}

Expected<Value> builtin_ceil(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return round_with(self, args, argc, RoundMode::Ceiling, [](double f) { return std::ceil(f); });
}

Expected<Value> builtin_abs(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  const Value& v = args[0];
  if (v.is_int()) {
    // The range has no positive counterpart for INT64_MIN, so negating it would overflow.
    if (v.as_int() == INT64_MIN) return error_text("Integer overflow in abs");
    return Value::integer(v.as_int() < 0 ? -v.as_int() : v.as_int());
  }
  if (v.is_float()) return Value::floating(std::fabs(v.as_float()));
  // Decimals end up here as well; unlike the rounding builtins, abs, sqrt and pow take only ints
  // and floats.
  return error_text(needs_number_text(self.name, v));
}

Expected<Value> builtin_sqrt(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  const Value& v = args[0];
  double f;
  if (v.is_int()) {
    // Ints beyond 2^53 may lose their low digits in this conversion.
    f = static_cast<double>(v.as_int());
  } else if (v.is_float()) {
    f = v.as_float();
  } else {
    return error_text(needs_number_text(self.name, v));
  }
  // Written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(f >= 0)) return error_text("sqrt of a negative number");
  return Value::floating(std::sqrt(f));
}

Expected<Value> builtin_pow(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  if (argc < 2) return error_text(needs_at_least_text(self.name, 2));
  const Value& base = args[0];
  const Value& exponent = args[1];
  bool numbers = (base.is_int() || base.is_float()) && (exponent.is_int() || exponent.is_float());
  if (!numbers) {
    return error_text("pow needs numbers, got " + std::string(type_name(base)) + " and " +
                      std::string(type_name(exponent)));
  }
  // Two ints stay exact while the exponent is not negative: pow(2, 3) is the int 8, but pow(2, -1)
  // is the float 0.5.
  if (base.is_int() && exponent.is_int()) {
    if (exponent.as_int() >= 0) return exact_power(base.as_int(), exponent.as_int());
    return Value::floating(power_by_squaring(static_cast<double>(base.as_int()), exponent.as_int()));
  }
  double b = base.is_int() ? static_cast<double>(base.as_int()) : base.as_float();
  if (exponent.is_int()) return Value::floating(power_by_squaring(b, exponent.as_int()));
  // A negative base with a fractional exponent gives NaN here, not an error.
  return Value::floating(std::pow(b, exponent.as_float()));
}

Expected<Value> builtin_type_of(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  return Value::string(type_name(args[0]));
}

Expected<Value> builtin_is_null(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  return Value::boolean(args[0].is_null());
}

}  // namespace vemo
