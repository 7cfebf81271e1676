// Which file operations a package needs a grant for, and which arguments are its paths.
// The path text functions and fs.match touch no file.
#pragma once

#include "runtime/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kFsCapabilities[] = {
    {"fs:read", "read", kFirstArgIsPath},
    {"fs:read", "read_bytes", kFirstArgIsPath},
    {"fs:read", "exists", kFirstArgIsPath},
    {"fs:read", "list_dir", kFirstArgIsPath},
    {"fs:read", "is_dir", kFirstArgIsPath},
    {"fs:read", "is_file", kFirstArgIsPath},
    {"fs:read", "walk", kFirstArgIsPath},
    {"fs:read", "glob", kFirstArgIsPath},
    {"fs:write", "write", kFirstArgIsPath},
    {"fs:write", "append", kFirstArgIsPath},
    {"fs:write", "mkdir", kFirstArgIsPath},
    {"fs:write", "remove", kFirstArgIsPath},
    {"fs:read", "copy", kFirstArgIsPath},
    {"fs:write", "copy", kSecondArgIsPath},
    {"fs:write", "rename", kBothArgsArePaths},
    {"fs:write", "temp_dir", {}},
    {"fs:write", "temp_file", {}},
};

}  // namespace vemo
