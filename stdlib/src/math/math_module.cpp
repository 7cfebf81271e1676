// The exemplar of a pure-function module: every export is a row of a table whose body
// reads its arguments through `NativeCall`, so a member's name, its code and its failure
// texts cannot drift apart. Most members come from four families, each one body over a
// row's function; the builder registers them in a fixed order.
#include "math/math_module.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "native/exports.h"

namespace vemo {
namespace {

using Unary = double (*)(double);
using Binary = double (*)(double, double);
using Predicate = bool (*)(double);
// An Int, or the failure the call reports as it stands.
using IntBinary = Expected<int64_t> (*)(const NativeCall& call, int64_t a, int64_t b);

// These phrases complete the text of `needs`, so a wrong argument reads "... needs a number";
// kOverflow goes to `fail` and follows a colon.
constexpr std::string_view kNumber = "a number";
constexpr std::string_view kTwoNumbers = "two numbers";
constexpr std::string_view kTwoIntegers = "two integers";
constexpr std::string_view kOverflow = "result overflows Int";

// An Int argument is accepted and converted; the result is a Float even where it is whole, as with
// trunc. A value outside the function's domain is no failure: sqrt of -1 returns NaN.
Expected<Value> unary(NativeCall& call, const Unary& f) {
  auto x = call.number(0, kNumber);
  if (!x) return ErrorText{std::move(x).error()};
  return Value::floating(f(*x));
}

// Both reads carry the same text, so a missing second argument is reported as a need for two
// numbers, not as a fault of one position.
Expected<Value> binary(NativeCall& call, const Binary& f) {
  auto x = call.number(0, kTwoNumbers);
  if (!x) return ErrorText{std::move(x).error()};
  auto y = call.number(1, kTwoNumbers);
  if (!y) return ErrorText{std::move(y).error()};
  return Value::floating(f(*x, *y));
}

Expected<Value> predicate(NativeCall& call, const Predicate& p) {
  auto x = call.number(0, kNumber);
  if (!x) return ErrorText{std::move(x).error()};
  return Value::boolean(p(*x));
}

// A Float is refused here even when it is whole. `f` receives the call as well, because only the
// call can build a failure with the right prefix.
Expected<Value> int_binary(NativeCall& call, const IntBinary& f) {
  auto a = call.integer(0, kTwoIntegers);
  if (!a) return ErrorText{std::move(a).error()};
  auto b = call.integer(1, kTwoIntegers);
  if (!b) return ErrorText{std::move(b).error()};
  auto r = f(call, *a, *b);
  if (!r) return ErrorText{std::move(r).error()};
  return Value::integer(*r);
}

// |v| without overflow: the magnitude of the smallest Int is 2^63.
uint64_t magnitude(int64_t v) { return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// Euclid's algorithm on magnitudes: (12, 18) becomes (18, 12), (12, 6), (6, 0) and gives 6. A zero
// `y` returns `x` without dividing, so (0, 0) gives 0.
uint64_t euclid(uint64_t x, uint64_t y) {
  while (y != 0) {
    uint64_t r = x % y;
    x = y;
    y = r;
  }
  return x;
}

// Held as unsigned so that comparing it with a 64-bit or 128-bit magnitude involves no signed
// conversion.
constexpr uint64_t kIntMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// gcd(-2^63, 0) and gcd(-2^63, -2^63) are 2^63, which an Int cannot hold: an error,
// never a negative answer.
Expected<int64_t> gcd(const NativeCall& call, int64_t a, int64_t b) {
  uint64_t g = euclid(magnitude(a), magnitude(b));
  if (g > kIntMax) return call.fail(kOverflow);
  return static_cast<int64_t>(g);
}

Expected<int64_t> lcm(const NativeCall& call, int64_t a, int64_t b) {
  // This exit also protects the division below: with both arguments zero, euclid returns 0 and
  // would be the divisor.
  if (a == 0 || b == 0) return int64_t{0};
  const uint64_t x = magnitude(a), y = magnitude(b);
  // For 4 and 6 this is 4 / 2 * 6 = 12. Each factor is at most 2^63, so the product is at most
  // 2^126 and fits the 128-bit type; the range check can therefore wait until after the
  // multiplication.
  unsigned __int128 product = static_cast<unsigned __int128>(x / euclid(x, y)) * y;
  if (product > kIntMax) return call.fail(kOverflow);
  return static_cast<int64_t>(product);
}

double ln(double x) { return std::log(x); }
// The value comes first and the base second. The quotient of two rounded logarithms may miss a
// whole answer by a rounding step.
double log_base(double x, double base) { return std::log(x) / std::log(base); }
// Uses 1 + 2x / (1 - x) = (1 + x) / (1 - x); log1p keeps the digits that adding 1 would lose for
// small `x`. For 0.5 the inner quotient is 2 and the result is half of ln 3, about 0.549.
double atanh_(double x) { return 0.5 * std::log1p(2 * x / (1 - x)); }
double degrees(double x) { return x * 57.29577951308232; }
double radians(double x) { return x * 0.017453292519943295; }
// The standard classification functions are overloaded, so these wrappers give the predicate table
// one plain function on double for each.
bool is_nan(double x) { return std::isnan(x); }
bool is_inf(double x) { return std::isinf(x); }
bool is_finite(double x) { return std::isfinite(x); }

// std::fmax and std::fmin skip a NaN operand, as isclose and clamp ask.
Expected<Value> isclose(NativeCall& call) {
  auto a = call.number(0, kTwoNumbers);
  if (!a) return ErrorText{std::move(a).error()};
  auto b = call.number(1, kTwoNumbers);
  if (!b) return ErrorText{std::move(b).error()};
  const double diff = std::fabs(*a - *b);
  // The tolerance is relative to the larger operand, with an absolute floor for values near zero.
  // At 1000000 it is 0.001; for 0 and 1e-13 the relative part is only 1e-22, so the floor of 1e-12
  // makes them close. A NaN operand makes `diff` NaN and the comparison false.
  const double tolerance = std::fmax(1e-9 * std::fmax(std::fabs(*a), std::fabs(*b)), 1e-12);
  return Value::boolean(diff <= tolerance);
}

Expected<Value> sign(NativeCall& call) {
  auto x = call.number(0, kNumber);
  if (!x) return ErrorText{std::move(x).error()};
  // The answer is an Int even for a Float argument. NaN fails both comparisons and so gives 0, as
  // both zeros do.
  return Value::integer(*x > 0 ? 1 : *x < 0 ? -1 : 0);
}

Expected<Value> clamp(NativeCall& call) {
  double v[3];
  for (size_t i = 0; i < 3; ++i) {
    auto x = call.number(i, "(x, lo, hi) numbers");
    if (!x) return ErrorText{std::move(x).error()};
    v[i] = *x;
  }
  // The lower bound is applied first, so the upper one wins when they cross: (5, 10, 1) becomes
  // 10, then 1. A NaN `x` gives the lower bound.
  return Value::floating(std::fmin(std::fmax(v[0], v[1]), v[2]));
}

Expected<Value> factorial(NativeCall& call) {
  auto n = call.integer(0, "a non-negative integer");
  if (!n) return ErrorText{std::move(n).error()};
  // A negative Int has the right kind but fails with the same text as a wrong kind.
  if (*n < 0) return call.needs("a non-negative integer");
  int64_t product = 1;
  // For 0 and 1 the loop does not run and the product stays 1. 20! is the largest that fits;
  // multiplying by 21 overflows, so even a huge argument ends there.
  for (int64_t i = 2; i <= *n; ++i)
    if (__builtin_mul_overflow(product, i, &product)) return call.fail(kOverflow);
  return Value::integer(product);
}

// The C library's functions are overloaded in <cmath>: each row names the double one.
constexpr NativeTableRow<Unary> kTrigonometry[] = {
    {"sin", ::sin}, {"cos", ::cos}, {"tan", ::tan}, {"asin", ::asin}, {"acos", ::acos},
    {"atan", ::atan}, {"exp", ::exp}, {"ln", ln}, {"log2", ::log2}, {"log10", ::log10},
    {"sqrt", ::sqrt}, {"cbrt", ::cbrt},
};
constexpr NativeTableRow<Binary> kTwoNumberFns[] = {
    {"atan2", ::atan2}, {"pow", ::pow}, {"hypot", ::hypot}, {"log", log_base},
};
constexpr NativeTableRow<Unary> kHyperbolic[] = {
    {"sinh", ::sinh}, {"cosh", ::cosh}, {"tanh", ::tanh}, {"asinh", ::asinh}, {"acosh", ::acosh},
    {"atanh", atanh_}, {"degrees", degrees}, {"radians", radians}, {"trunc", ::trunc},
};
constexpr NativeTableRow<Binary> kSignAndRemainder[] = {{"copysign", ::copysign}, {"fmod", ::fmod}};
constexpr NativeTableRow<Predicate> kPredicates[] = {
    {"isnan", is_nan}, {"isinf", is_inf}, {"isfinite", is_finite},
};
constexpr NativeTableRow<IntBinary> kIntegerFns[] = {{"gcd", gcd}, {"lcm", lcm}};

// The number passed here is the arity scripts see, and it must match the count of arguments the
// body reads. `rows` is generic because the tables differ in length.
void register_math_unary(ExportBuilder& math, const auto& rows) { math.functions(rows, 1, unary); }
void register_math_binary(ExportBuilder& math, const auto& rows) { math.functions(rows, 2, binary); }
void register_math_predicate(ExportBuilder& math, const auto& rows) { math.functions(rows, 1, predicate); }
void register_math_int_binary(ExportBuilder& math, const auto& rows) { math.functions(rows, 2, int_binary); }

}  // namespace

void module_init_math(ValueMap& exports) {
  ExportBuilder math(exports, "math");
  math.constant("pi", Value::floating(3.141592653589793));
  math.constant("e", Value::floating(2.718281828459045));
  math.constant("tau", Value::floating(6.283185307179586));
  math.constant("inf", Value::floating(std::numeric_limits<double>::infinity()));
  math.constant("nan", Value::floating(std::numeric_limits<double>::quiet_NaN()));
  // The export map keeps this order, and the module's test compares the whole listing, so moving a
  // table or a row changes what a script sees when it iterates.
  register_math_unary(math, kTrigonometry);
  register_math_binary(math, kTwoNumberFns);
  register_math_unary(math, kHyperbolic);
  register_math_binary(math, kSignAndRemainder);
  register_math_predicate(math, kPredicates);
  register_math_int_binary(math, kIntegerFns);
  math.function("isclose", 2, isclose);
  math.function("sign", 1, sign);
  math.function("clamp", 3, clamp);
  math.function("factorial", 1, factorial);
}

}  // namespace vemo
