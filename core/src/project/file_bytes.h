// Whole-file reads and writes of the project files, failing with the system's words.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"
#include "support/files.h"

namespace vemo::project_files {

// The file's bytes, or the system's error text (a directory cannot be read).
using vemo::read_file_bytes;

// Replaces the file's whole content, creating it when missing; the error is the system's
// text.
Expected<bool> replace_file_bytes(const std::string& path, std::string_view bytes);

}  // namespace vemo::project_files
