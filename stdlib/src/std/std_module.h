// The bare module "std": std.io's `print` under the module a bare `import std` binds.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_std(ValueMap& exports);

}  // namespace vemo
