// What a package needs to send the log to files: a file sink is written.
#pragma once

#include "runtime/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kLogCapabilities[] = {
    {"fs:write", "to_file", kFirstArgIsPath},
    {"fs:write", "configure", {}},
};

}  // namespace vemo
