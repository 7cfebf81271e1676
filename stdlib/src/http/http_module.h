// The module "std.http": the HTTP client, the server and its response builders.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_http(ValueMap& exports);

}  // namespace vemo
