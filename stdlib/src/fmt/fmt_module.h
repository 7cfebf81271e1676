// The module "std.fmt": positional templates, fixed-point numbers, padding, truncation
// and repetition, with widths counted in characters.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_fmt(ValueMap& exports);

}  // namespace vemo
