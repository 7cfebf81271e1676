// Texts at the edges of the process that a NUL byte would cut short. The system reads a
// path, an argument or an environment entry as a C string, up to its first NUL: a NUL
// inside would silently name another file or variable, and every check made on the rest
// of the text would be bypassed. A person reading a message on a terminal loses the rest
// of it the same way.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// `text` as a C string for a system call, or the error "{what} contains a NUL byte"
// ("argument", "environment variable name"...; a path goes through system_path). The
// pointer lives as long as `text`. Every call that hands a text to the system goes
// through here.
Expected<const char*> system_text(const std::string& text, std::string_view what);

// What every module says of a path with a NUL in it: no system call can take it.
inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";

// `path` as a C string for a system call, or the error kNulInPathText.
Expected<const char*> system_path(const std::string& path);

// The text for a reader: each NUL shown as the two characters \0.
std::string show_nul(std::string_view text);

}  // namespace vemo
