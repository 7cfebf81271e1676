// Archives: creating one writes it, extracting reads the archive and writes the target,
// listing reads.
#pragma once

#include "runtime/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kArchiveCapabilities[] = {
    {"fs:write", "zip_create", kFirstArgIsPath},
    {"fs:read", "zip_extract", kFirstArgIsPath},
    {"fs:write", "zip_extract", kSecondArgIsPath},
    {"fs:read", "zip_list", kFirstArgIsPath},
    {"fs:write", "tar_create", kFirstArgIsPath},
    {"fs:read", "tar_extract", kFirstArgIsPath},
    {"fs:write", "tar_extract", kSecondArgIsPath},
    {"fs:read", "tar_list", kFirstArgIsPath},
};

}  // namespace vemo
