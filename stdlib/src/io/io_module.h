// The module "std.io": its only export is `print`.
#pragma once

#include "interpreter/value.h"

namespace vemo {

void module_init_io(ValueMap& exports);

}  // namespace vemo
