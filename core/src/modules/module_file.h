// A module file opened for the code that imports it. Inside a package the file goes through
// the confined road of runtime/confined_open.h: the package's own files below its
// directory, any other under its "fs:read" grants, each reached without following a link
// put in after the import was judged. The text that runs is the text read from that one
// descriptor.
#pragma once

#include <string>

#include "support/expected.h"

namespace vemo {

// The text of the module file `key` (from `resolve_module_path`), or the reason it cannot
// be read: the system's description, or a refusal of the running package's grants.
Expected<std::string> read_module_file(const std::string& key);

}  // namespace vemo
