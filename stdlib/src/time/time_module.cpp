// Every conversion is in UTC: no local zone is consulted, so a script's answers never
// depend on the machine's settings. Offsets in RFC 3339 texts are applied when read.
#include "time/time_module.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include "native/exports.h"
#include "native/monotonic.h"
#include "time/civil.h"
#include "time/time_format.h"
#include "time/time_parse.h"

namespace vemo {
namespace {

// The day part and the rest add up to secs * 1000: 90061 s is 86400000 + 3661000 ms. tv_nsec is
// not negative, so dividing it rounds down for a clock set before 1970 too.
int64_t wall_clock_millis() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t secs = static_cast<int64_t>(ts.tv_sec);
  return civil::floor_div(secs, 86400) * 86400000 + civil::floor_mod(secs, 86400) * 1000 + ts.tv_nsec / 1000000;
}

Expected<Value> time_now(NativeCall&) { return Value::integer(wall_clock_millis()); }

Expected<Value> time_now_iso(NativeCall&) {
  // The optional is read without a check because the fixed format holds only directives that
  // format_instant can write.
  return Value::string(*time_text::format_instant(wall_clock_millis(), "%Y-%m-%dT%H:%M:%S%.3fZ"));
}

Expected<Value> time_monotonic(NativeCall&) { return Value::floating(monotonic_seconds()); }

// A Float instant is truncated toward zero, saturating at the Int limits; NaN is 0.
int64_t millis_of(const Value& v) {
  if (v.is_int()) return v.as_int();
  const double d = v.as_float();
  // NaN must be caught first: it fails both comparisons below, and casting it to an integer is
  // undefined.
  if (std::isnan(d)) return 0;
  // This literal rounds to 2^63 as a double, the first value that no longer fits, hence >= and not
  // >.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Compares whole days, so the range runs from the first millisecond of kMinYear to the last of
// kMaxYear. The saturated limits from millis_of fall outside it and are refused.
bool in_range(int64_t millis) {
  const int64_t days = civil::floor_div(civil::floor_div(millis, 1000), 86400);
  return days >= civil::days_from_civil(civil::kMinYear, 1, 1) && days <= civil::days_from_civil(civil::kMaxYear, 12, 31);
}

Expected<Value> time_format(NativeCall& call) {
  // The presence test comes before arg(0) is read.
  if (!call.has(0) || !(call.arg(0).is_int() || call.arg(0).is_float()))
    return call.needs("(millis: Int, fmt: String)");
  auto fmt = call.string(1, "a format string");
  if (!fmt) return ErrorText{std::move(fmt).error()};
  const int64_t millis = millis_of(call.arg(0));
  // format_instant relies on a year within civil's range, so this check has to precede it.
  if (!in_range(millis)) return call.fail("timestamp out of range: " + std::to_string(millis));
  auto text = time_text::format_instant(millis, *fmt);
  if (!text) return call.fail("bad or unsupported format string '" + std::string(*fmt) + "'");
  return Value::string(*text);
}

Expected<Value> time_parse(NativeCall& call) {
  auto text = call.string(0, "an RFC 3339 date string");
  if (!text) return ErrorText{std::move(text).error()};
  time_text::Parsed p = time_text::parse_rfc3339(*text);
  // The reader's reason is appended to the quoted input, so the script sees which rule the text
  // broke.
  if (!p.ok)
    return call.fail("invalid RFC 3339 date '" + std::string(*text) + "': " + std::string(p.reason));
  return Value::integer(p.millis);
}

Expected<Value> time_parse_format(NativeCall& call) {
  auto date = call.string(0, "(date: String, fmt: String)");
  if (!date) return ErrorText{std::move(date).error()};
  auto fmt = call.string(1, "a format string");
  if (!fmt) return ErrorText{std::move(fmt).error()};
  time_text::Parsed p = time_text::parse_with_format(*date, *fmt);
  if (!p.ok) {
    return call.fail("'" + std::string(*date) + "' doesn't match '" + std::string(*fmt) + "': " +
                     std::string(p.reason));
  }
  return Value::integer(p.millis);
}

}  // namespace

// The number beside each name is the count of arguments its handler reads; change the two
// together.
void module_init_time(ValueMap& exports) {
  ExportBuilder time(exports, "time");
  time.function("now", 0, time_now);
  time.function("now_iso", 0, time_now_iso);
  time.function("monotonic", 0, time_monotonic);
  time.function("format", 2, time_format);
  time.function("parse", 1, time_parse);
  time.function("parse_format", 2, time_parse_format);
}

}  // namespace vemo
