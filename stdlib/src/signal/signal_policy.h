// Signals reach other processes and change how this one ends, so they count as running
// processes.
#pragma once

#include "runtime/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kSignalCapabilities[] = {
    {"exec", "on", {}},
    {"exec", "close", {}},
    {"exec", "raise", {}},
    {"exec", "next", {}},
    {"exec", "names", {}},
};

}  // namespace vemo
