// The module "std.time": the wall clock and the monotonic clock, and instants (Int
// milliseconds since the epoch, UTC) written and read as RFC 3339 or with format strings.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_time(ValueMap& exports);

}  // namespace vemo
