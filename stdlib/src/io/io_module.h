// The modules "std" and "std.io": one builder, whose only export is `print`.
#pragma once

#include "interpreter/value.h"

namespace vemo {

void module_init_std(ValueMap& exports);

}  // namespace vemo
