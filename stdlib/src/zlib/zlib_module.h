// The module "std.zlib": raw DEFLATE streams and gzip members, compressed and
// decompressed in memory.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_zlib(ValueMap& exports);

}  // namespace vemo
