// Watching reads the file system, even the calls that name no path.
#pragma once

#include "runtime/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kWatchCapabilities[] = {
    {"fs:read", "open", kFirstArgIsPath},
    {"fs:read", "next", {}},
    {"fs:read", "close", {}},
    {"fs:read", "kinds", {}},
};

}  // namespace vemo
