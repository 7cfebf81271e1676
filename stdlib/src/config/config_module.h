// The module "std.config": typed settings from the environment, a configuration file and
// defaults, in that order of precedence.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_config(ValueMap& exports);

}  // namespace vemo
