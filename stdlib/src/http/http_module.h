// The module "std.http".
#pragma once

#include "interpreter/value.h"

namespace vemo {

void module_init_http(ValueMap& exports);

}  // namespace vemo
