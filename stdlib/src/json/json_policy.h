// Reading and writing a file of text data, shared by std.json, std.csv, std.toml and
// std.yaml: encoding and parsing work in memory.
#pragma once

#include "interpreter/modules/native_registry.h"
#include "native/path_args.h"

namespace vemo {

inline constexpr FnCapability kFileFormatCapabilities[] = {
    {"fs:read", "read", kFirstArgIsPath},
    {"fs:write", "write", kFirstArgIsPath},
};

}  // namespace vemo
