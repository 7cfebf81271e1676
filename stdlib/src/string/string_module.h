// The module "std.string": the core's text methods, exported as they are.
#pragma once

#include "interpreter/value.h"

namespace vemo {

void module_init_string(ValueMap& exports);

}  // namespace vemo
