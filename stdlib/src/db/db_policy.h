// The embedding store asks a model for embeddings and saves to and loads from files.
#pragma once

#include "runtime/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kDbCapabilities[] = {
    {"net", "add", {}},
    {"net", "search", {}},
    {"fs:write", "save", kFirstArgIsPath},
    {"fs:read", "load", kFirstArgIsPath},
};

}  // namespace vemo
