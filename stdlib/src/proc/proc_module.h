// The module "std.proc": running other programs, waiting for them with a time limit,
// and spawned children held by integer handles.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_proc(ValueMap& exports);

}  // namespace vemo
