// The module "std.debug": values shown with their kinds, kind names, and a timer.
#pragma once

#include <string>

#include "runtime/value.h"

namespace vemo {

void module_init_debug(ValueMap& exports);

// "int 5", "list[2] [int 1, string \"a\"]": the kind before every value, nested.
std::string inspect_text(const Value& v);

}  // namespace vemo
