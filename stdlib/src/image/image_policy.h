// Images are read from and written to files by load and save; the rest work in memory.
#pragma once

#include "runtime/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kImageCapabilities[] = {
    {"fs:read", "load", kFirstArgIsPath},
    {"fs:write", "save", kSecondArgIsPath},
};

}  // namespace vemo
