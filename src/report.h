// One line of an error on standard error.
#pragma once

#include <string_view>

namespace vemo {

// Written by length: a NUL in the text must not cut it short.
void report_error(std::string_view text);

}  // namespace vemo
