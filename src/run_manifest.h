// The project manifest `vemo.json` beside a script: the environment it sets and the
// defaults `std.defaults` exposes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

struct RunManifest {
  std::vector<std::pair<std::string, std::string>> environment;  // in ascending name order
  ValueMap defaults;
};

// Where the manifest of a script lives: the directory part of the path as written, the
// current directory when there is none.
std::string manifest_path_for(const std::string& script_path);

// Checks the whole manifest text; the error is the message without its "error: " lead.
Expected<RunManifest> parse_run_manifest(std::string_view text);

// Reads, checks and applies the manifest at `path`; nothing is applied unless all of it
// is valid. A missing file (or anything but a regular file) applies nothing.
Expected<bool> apply_manifest(const std::string& path);

}  // namespace vemo
