// The configuration file: its text, its format by extension and its top-level map.
#pragma once

#include <string>

#include "interpreter/value.h"
#include "support/expected.h"

namespace vemo {

// The file's top-level Map. A TOML or YAML fault is that format's parse error; with
// `secret` (the spec keeps some value secret) it shows no text quoted from the file.
Expected<Value> read_config_file(const std::string& path, bool secret);

}  // namespace vemo
