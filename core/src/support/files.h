// Whole-file reads and the texts of failed system calls, shared by the `read_file`
// builtin and the driver that reads a script, so both fail alike (a directory included).
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// "{description} (os error {code})" for a system error number.
std::string os_error_text(int err);

// "Couldn't read file '{path}': {why}".
std::string read_failure_text(std::string_view path, std::string_view why);

// The file's bytes, unchanged; a failure is the read_failure_text of the path.
Expected<std::string> read_whole_file(const std::string& path);

}  // namespace vemo
