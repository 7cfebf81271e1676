// `vemo build <file.vemo> [-o <output>]`: the running interpreter with the program
// appended, as one executable.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/expected.h"

namespace vemo {

// Answers the exit status: 0 once the executable is written, 1 on any failure.
int cmd_build(const std::vector<std::string>& args);

// The stem of the path's last name ("app" when it has none): src/app.vemo gives "app".
std::string default_output_name(const std::string& path);

// Gives the file the permission bits 0755.
Expected<bool> make_executable(const std::string& path);

}  // namespace vemo
