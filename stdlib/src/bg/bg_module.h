// The module "std.bg": script functions run in the background at once, after a delay or
// at an interval, as `Task` values that can be inspected, cancelled and joined.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_bg(ValueMap& exports);

}  // namespace vemo
