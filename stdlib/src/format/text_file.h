// Whole text files for the data formats (csv, toml, yaml): each module words its own
// failure around the system's text these give.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// The file's text, or the system's description of why it can't be had (bytes that are
// not UTF-8 included).
Expected<std::string> read_text_file(const std::string& path);

// Creates or truncates the file and writes all of `text`; the system's description of a
// failure.
Expected<bool> write_text_file(const std::string& path, std::string_view text);

}  // namespace vemo
