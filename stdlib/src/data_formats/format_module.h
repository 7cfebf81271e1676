// The one maker of the toml and yaml modules: a format's name and its two conversions
// give the four exports parse, stringify, read and write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

// No text nests arrays and objects deeper than its reader takes back, nor is any value
// written that does.
inline constexpr size_t kFormatMaxDepth = 128;

// Text to value; a fault is the error of kind "parse" with "format" the format's name.
using FormatTextToValue = Expected<Value> (*)(std::string_view text);
// Value to text; a fault is a plain message.
using FormatValueToText = Expected<std::string> (*)(const Value& v);

void make_format_module(ValueMap& exports, std::string_view format, FormatTextToValue to_value,
                        FormatValueToText to_text);

// The parse error of a format: {"kind": "parse", "message": "<format>: <detail>",
// "format": <format>}.
ErrorText format_parse_error(std::string_view format, std::string_view detail);

}  // namespace vemo
