// `vemo fmt [--check] <file...>`: rewrites files in the canonical layout, or reports
// which differ from it.
#pragma once

#include <string>
#include <vector>

namespace vemo {

// `args` are the arguments after the word fmt; 0 when every file was formatted (or, with
// --check, already was), else 1.
int cmd_fmt(const std::vector<std::string>& args);

}  // namespace vemo
