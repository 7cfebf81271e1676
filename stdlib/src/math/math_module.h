// The module "std.math": float constants, the C library's functions on floats, three
// classification predicates and integer gcd, lcm and factorial.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_math(ValueMap& exports);

}  // namespace vemo
