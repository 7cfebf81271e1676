// The module "std.test": named cases that count into the test counters, and assertions
// that raise errors of kind "assert".
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_test(ValueMap& exports);

}  // namespace vemo
