// Every process operation needs the right to run processes.
#pragma once

#include "runtime/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kProcCapabilities[] = {
    {"exec", "run", {}},
    {"exec", "spawn", {}},
    {"exec", "wait", {}},
    {"exec", "kill", {}},
    {"exec", "pid", {}},
};

}  // namespace vemo
