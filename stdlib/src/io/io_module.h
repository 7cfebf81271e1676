// The module "std.io": its only export is `print`.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_io(ValueMap& exports);

}  // namespace vemo
