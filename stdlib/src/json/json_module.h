// The module "std.json": JSON text to and from values, in memory and in files, over the
// core's one JSON reader and writer.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_json(ValueMap& exports);

}  // namespace vemo
