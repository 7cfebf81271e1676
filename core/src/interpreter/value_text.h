// The text forms of values: the display text that print, string `+`, templates and
// messages use, the literal-like text of byte strings, and the diagnostic debug text.
#pragma once

#include <string>
#include <string_view>

#include "interpreter/value.h"
#include "support/bytes_text.h"

namespace vemo {

// Walks nested values with an explicit stack, so any nesting depth is safe.
std::string display_value(const Value& v);
void append_display(std::string& out, const Value& v);

// Shortest round-trip digits, never in exponent form, no ".0" on integral values.
std::string float_display_text(double f);
void append_float_display(std::string& out, double f);

std::string debug_value(const Value& v);

}  // namespace vemo
