// The module "std.random": reproducible draws from the process's seeded generator
// (seed, int, float, choice, shuffle) and unpredictable bytes and tokens from the kernel.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_random(ValueMap& exports);

}  // namespace vemo
