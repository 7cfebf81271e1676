// The texts of std.humanize, on whole numbers already read from the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vemo {

// A Float as the Int these functions work with: truncated toward zero, NaN as 0, and
// values past either end of the Int range as that end.
int64_t humanize_whole(double x);

// "1d 1h 1m 1s" of a count of seconds, by its magnitude; "0s" for none.
std::string duration_text(uint64_t seconds);
// "1023 B", "1.5 KB", ... "8192 PB": powers of 1024, one decimal unless it is 0.
std::string size_text(uint64_t bytes);
// "just now", "5 seconds ago", "in 3 hours" for `to - from` in milliseconds.
std::string relative_text(int64_t from_millis, int64_t to_millis);
// "1st", "-9st", "11th": the suffix by non-negative remainders.
std::string ordinal_text(int64_t n);
// "1 file", "3 mice": the singular for 1 and -1, else the plural.
std::string counted_text(int64_t count, std::string_view singular, std::string_view plural);

}  // namespace vemo
