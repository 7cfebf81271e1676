// `vemo pack [-o out.zip]`: the project in the current directory as one shareable archive.
#pragma once

#include <string>
#include <vector>

namespace vemo {

// Answers the exit status: 0 once the archive is written, 1 when packing failed.
int cmd_pack(const std::vector<std::string>& args);

}  // namespace vemo
