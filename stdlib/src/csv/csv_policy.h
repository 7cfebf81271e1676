// std.csv reads and writes CSV files through read and write, which need the file
// grants for their path; encoding and parsing work in memory and need none.
#pragma once

#include "runtime/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kCsvCapabilities[] = {
    {"fs:read", "read", kFirstArgIsPath},
    {"fs:write", "write", kFirstArgIsPath},
};

}  // namespace vemo
