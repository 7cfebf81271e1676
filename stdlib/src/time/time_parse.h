// Reading instants from text: RFC 3339, and any format string of the directive table.
#pragma once

#include <cstdint>
#include <string_view>

namespace vemo::time_text {

// The reasons a text is refused, in the date-time library's words.
inline constexpr std::string_view kTooShort = "premature end of input";
inline constexpr std::string_view kInvalid = "input contains invalid characters";
inline constexpr std::string_view kOutOfRange = "input is out of range";
inline constexpr std::string_view kTooLong = "trailing input";
inline constexpr std::string_view kNotEnough = "input is not enough for unique date and time";
inline constexpr std::string_view kImpossible = "no possible date and time matching input";
inline constexpr std::string_view kBadFormat = "bad or unsupported format string";

struct Parsed {
  bool ok = false;
  int64_t millis = 0;
  std::string_view reason;
};

Parsed parse_rfc3339(std::string_view text);

// The wall-clock date and time the text gives, taken as UTC; when the text holds a date
// but no time, midnight of that date. An offset is read, never applied.
Parsed parse_with_format(std::string_view text, std::string_view fmt);

}  // namespace vemo::time_text
