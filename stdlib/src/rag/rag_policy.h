// Indexing, retrieval and answers ask a model over the network.
#pragma once

#include "runtime/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kRagCapabilities[] = {
    {"net", "index", {}},
    {"net", "retrieve", {}},
    {"net", "answer", {}},
};

}  // namespace vemo
