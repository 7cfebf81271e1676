/*
 * Builds each text by integer arithmetic, except for sizes, which are scaled as a double. The
 * functions share no state and do not call each other; the caller clamps Floats first and passes
 * magnitudes where the sign is not shown.
 */
#include "humanize/humanize_text.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace vemo {

int64_t humanize_whole(double x) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it and for
  // values out of range.
  if (std::isnan(x)) return 0;
  if (x >= 0x1p63) return std::numeric_limits<int64_t>::max();
  if (x <= -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

std::string duration_text(uint64_t s) {
  if (s == 0) return "0s";
  // Each remainder strips the larger units first: 90061 splits into 1, 1, 1 and 1. Zero parts are
  // skipped later, so 86401 reads "1d 1s".
  const uint64_t parts[] = {s / 86400, s % 86400 / 3600, s % 3600 / 60, s % 60};
  const char units[] = {'d', 'h', 'm', 's'};
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] == 0) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(parts[i]);
    out += units[i];
  }
  return out;
}

std::string size_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Stops at the last unit however large the value is, so 2^63 bytes read "8192 PB".
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  // glibc rounds the exact binary value, ties to even, as the text must.
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.1f", v);
  std::string text(buf, static_cast<size_t>(n));
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + " " + kUnits[unit];
}

std::string relative_text(int64_t from_millis, int64_t to_millis) {
  // The exact difference: the two ends of the Int range are 2^64 - 1 apart.
  const __int128 d = static_cast<__int128>(to_millis) - from_millis;
  // Part seconds are cut off, so 4999 ms counts as 4 and still reads "just now".
  const uint64_t s = static_cast<uint64_t>((d < 0 ? -d : d) / 1000);
  if (s < 5) return "just now";
  struct Step {
    uint64_t below, size;
    const char* unit;
  };
  static constexpr Step kSteps[] = {
      {60, 1, "second"},        {3600, 60, "minute"},          {86400, 3600, "hour"},
      {2592000, 86400, "day"},  {31536000, 2592000, "month"},  {0, 31536000, "year"},
  };
  // The year's `below` of 0 ends the search. For 90 seconds it passes 60 and stops at the minute
  // step, where 90 / 60 gives "1 minute".
  const Step* step = kSteps;
  while (step->below != 0 && s >= step->below) ++step;
  const uint64_t n = s / step->size;
  std::string amount = std::to_string(n) + " " + step->unit + (n == 1 ? "" : "s");
  return d >= 0 ? amount + " ago" : "in " + amount;
}

std::string ordinal_text(int64_t n) {
  // C++ remainders take the sign of the dividend, so both are shifted to be non-negative: -9 gives
  // a `ten` of 1 and the suffix "st".
  const int64_t hundred = (n % 100 + 100) % 100, ten = (n % 10 + 10) % 10;
  const char* suffix = "th";
  // 11 to 13 keep "th" in every hundred: 112 leaves 12 and skips the last-digit rules.
  if (hundred < 11 || hundred > 13) {
    if (ten == 1) suffix = "st";
    if (ten == 2) suffix = "nd";
    if (ten == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

std::string counted_text(int64_t count, std::string_view singular, std::string_view plural) {
  std::string out = std::to_string(count);
  out += ' ';
  out += count == 1 || count == -1 ? singular : plural;
  return out;
}

}  // namespace vemo
