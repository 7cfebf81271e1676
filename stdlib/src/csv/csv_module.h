// The module "std.csv": CSV text and files as lists of maps of strings, and back.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_csv(ValueMap& exports);

}  // namespace vemo
