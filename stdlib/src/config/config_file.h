// The configuration file: its text, its format by extension and its top-level map.
#pragma once

#include <string>
#include <vector>

#include "runtime/value.h"
#include "native/call.h"
#include "support/expected.h"

namespace vemo {

// The file's top-level Map. A TOML or YAML fault is that format's parse error, in which
// the values the file gives the `secret` keys are hidden where the error quotes them.
Expected<Value> read_config_file(const NativeCall& call, const std::string& path, const std::vector<std::string>& secret);

}  // namespace vemo
