// The module "std.encoding": Base64, hexadecimal and URL percent escapes.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_encoding(ValueMap& exports);

}  // namespace vemo
