// The path text functions of std.fs: POSIX components, where only "/" separates, a
// trailing separator does not empty the last name and "." pieces inside a path vanish.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

std::string path_basename(std::string_view path);
std::string path_dirname(std::string_view path);
std::string path_extension(std::string_view path);

}  // namespace vemo
