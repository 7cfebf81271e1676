// The module "std.uuid": random (version 4) and time-ordered (version 7) UUIDs as
// lower-case hyphenated text, from the kernel's random source.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_uuid(ValueMap& exports);

}  // namespace vemo
