// Hexadecimal digits, the percent escapes of URL components (decoding is support's
// percent_decode), and the first fault in text that should be UTF-8, worded as the
// decoders report it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// Two lowercase digits per byte, high nibble first.
std::string hex_lower(std::string_view bytes);
// Pairs of digits of either case; fails with "odd-length string" or "invalid digit
// found in string".
Expected<std::string> hex_decode_pairs(std::string_view text);

// Unreserved bytes (letters, digits, "-", ".", "_", "~") as they are, every other one as
// "%" and two uppercase digits.
std::string percent_encode(std::string_view text);

// Nothing for valid UTF-8; otherwise "invalid utf-8 sequence of {n} bytes from index {i}"
// or "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8_fault(std::string_view bytes);

}  // namespace vemo
