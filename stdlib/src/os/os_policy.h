// The environment and the process: reading or changing the environment, running commands,
// ending.
#pragma once

#include "runtime/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kOsCapabilities[] = {
    {"env", "env", {}},
    {"env", "env_or", {}},
    {"env", "set_env", {}},
    {"exec", "exec", {}},
    {"exec", "exit", {}},
};

}  // namespace vemo
