// The module "std.web": routes by method and path, static directories, and middleware,
// combined into one handler for http.serve.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_web(ValueMap& exports);

}  // namespace vemo
