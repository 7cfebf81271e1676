// The text forms of values: the display text that print, string `+`, templates and
// messages use, the literal-like text of byte strings, and the diagnostic debug text.
#pragma once

#include <string>
#include <string_view>

#include "interpreter/value.h"
#include "support/bytes_text.h"
#include "support/float_text.h"

namespace vemo {

// Walks nested values with an explicit stack, so any nesting depth is safe.
std::string display_value(const Value& v);
void append_display(std::string& out, const Value& v);

std::string debug_value(const Value& v);

// What string interpolation and templates are named by when building their text runs
// out of memory ("{}: not enough memory"), on both engines.
inline constexpr std::string_view kInterpolationBuild = "string interpolation";
inline constexpr std::string_view kTemplateBuild = "template";

}  // namespace vemo
