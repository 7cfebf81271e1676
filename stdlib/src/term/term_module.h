// The module "std.term": key presses, raw mode and the window size on the input side;
// escapes, colours, styles and links on the output side, all under one colour rule.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "runtime/value.h"

namespace vemo {

void module_init_term(ValueMap& exports);

// The name of the key press the bytes so far make up, or Incomplete when it needs more.
struct KeyIncomplete {};
std::variant<std::string, KeyIncomplete> decode_key(std::string_view bytes);

// The text without its escape sequences.
std::string strip_ansi(std::string_view text);

}  // namespace vemo
