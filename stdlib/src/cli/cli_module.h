// The module "std.cli": parse an argument list against a spec map, and render the
// spec's help text.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_cli(ValueMap& exports);

}  // namespace vemo
