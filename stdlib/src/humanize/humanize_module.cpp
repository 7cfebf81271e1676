/*
 * Binds the script functions to the text builders. Each function reads its arguments in order and
 * returns the first failure as its error, so a builder runs only on values that were all read.
 * Numbers pass through one reader that yields an Int; durations and sizes then drop the sign,
 * while the other functions keep it.
 */
#include "humanize/humanize_module.h"

#include <string>
#include <utility>

#include "humanize/humanize_text.h"
#include "native/exports.h"

namespace vemo {
namespace {

// An Int, or a Float taken as the Int it truncates to.
Expected<int64_t> whole(NativeCall& call, size_t i, std::string_view what) {
  // An Int is taken directly, since a double holds whole numbers exactly only up to 2^53:
  // 9007199254740993 would come out one lower.
  if (call.has(i) && call.arg(i).is_int()) return call.arg(i).as_int();
  auto x = call.number(i, what);
  if (!x) return ErrorText{std::move(x).error()};
  return humanize_whole(*x);
}

// |n| as unsigned: the smallest Int has magnitude 2^63.
uint64_t magnitude(int64_t n) { return n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n); }

Expected<Value> duration(NativeCall& call) {
  auto s = whole(call, 0, "a number of seconds");
  if (!s) return ErrorText{std::move(s).error()};
  // The sign is dropped here, so -90 gives "1m 30s", the same as 90.
  return Value::string(duration_text(magnitude(*s)));
}

Expected<Value> size(NativeCall& call) {
  auto b = whole(call, 0, "a number of bytes");
  if (!b) return ErrorText{std::move(b).error()};
  return Value::string(size_text(magnitude(*b)));
}

Expected<Value> relative(NativeCall& call) {
  constexpr std::string_view kBoth = "(from_millis, to_millis) - pass time.now() as `to`";
  auto from = whole(call, 0, kBoth);
  if (!from) return ErrorText{std::move(from).error()};
  auto to = whole(call, 1, kBoth);
  if (!to) return ErrorText{std::move(to).error()};
  return Value::string(relative_text(*from, *to));
}

Expected<Value> ordinal(NativeCall& call) {
  auto n = whole(call, 0, "an integer");
  if (!n) return ErrorText{std::move(n).error()};
  return Value::string(ordinal_text(*n));
}

Expected<Value> plural(NativeCall& call) {
  auto count = whole(call, 0, "(count, singular, plural?)");
  if (!count) return ErrorText{std::move(count).error()};
  auto singular = call.string(1, "a singular word");
  if (!singular) return ErrorText{std::move(singular).error()};
  // A third argument that is not a string is passed over without an error, and the plural becomes
  // the singular plus "s".
  if (call.has(2) && call.arg(2).is_string()) return Value::string(counted_text(*count, *singular, call.arg(2).as_string()));
  return Value::string(counted_text(*count, *singular, std::string(*singular) + "s"));
}

}  // namespace

void module_init_humanize(ValueMap& exports) {
  ExportBuilder humanize(exports, "humanize");
  humanize.function("duration", 1, duration);
  humanize.function("size", 1, size);
  humanize.function("relative", 2, relative);
  humanize.function("ordinal", 1, ordinal);
  // Registered with arity 2, as the third argument is optional and looked for with `has`.
  humanize.function("plural", 2, plural);
}

}  // namespace vemo
