// The one way the source rewriting commands put a new text in place of a file's.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace vemo {

// Writes `text` to a temporary file beside the target (through a symbolic link), with the
// target's permissions, then renames it over the target: a failure leaves the file as it was.
Expected<bool> replace_file(const std::string& path, std::string_view text);

}  // namespace vemo
