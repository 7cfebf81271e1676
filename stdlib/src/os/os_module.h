// The module "std.os": the environment, the script's own path and arguments, the working
// directory, running a command to its end, leaving the process, and the platform's names.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_os(ValueMap& exports);

}  // namespace vemo
