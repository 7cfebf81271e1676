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
// The display text of an Int, without a temporary string.
void append_int(std::string& out, int64_t i);
// The same text written at `w`, which has room for kMaxIntText bytes; the end.
inline constexpr size_t kMaxIntText = 20;
char* put_int(char* w, int64_t i);
// The length of that text.
size_t int_text_size(int64_t i);

std::string debug_value(const Value& v);

// What string interpolation and templates are named by when building their text runs
// out of memory ("{}: not enough memory"), on both engines.
inline constexpr std::string_view kInterpolationBuild = "string interpolation";
inline constexpr std::string_view kTemplateBuild = "template";

}  // namespace vemo
