// config.load reads the environment, and the file it names when given one.
#pragma once

#include "runtime/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kConfigCapabilities[] = {
    {"env", "load", {}},
    {"fs:read", "load", kSecondArgIsPath},
};

}  // namespace vemo
