// Writing an instant with a format string, always in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemo::time_text {

// The text, or nothing when the format holds a directive outside the table (or %c or %+
// for a year that has no four-digit form). The instant's year lies within civil's range.
std::optional<std::string> format_instant(int64_t millis, std::string_view fmt);

}  // namespace vemo::time_text
