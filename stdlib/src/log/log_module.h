// The module "std.log": level functions writing one line to each sink of a process-wide
// list, and the functions that change that list.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_log(ValueMap& exports);

}  // namespace vemo
