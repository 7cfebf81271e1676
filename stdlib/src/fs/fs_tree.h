// The directory walk behind fs.walk and fs.glob, and where a glob starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"

namespace vemo {

// Whether the walk may go into the directory it has open at `fd`, reached as `path`.
using WalkFence = bool (*)(int fd, const std::string& path);

// Appends a {"path", "is_dir"} map for everything below `dir`, depth first, each
// directory's entries in byte order of their names. Links to directories are followed,
// except into a directory that is already open on the way down (a cycle of links) or
// that `fence` keeps out: that one is listed, not entered. Nothing it cannot read is an
// error.
void walk_tree(const std::string& dir, std::vector<Value>& out, WalkFence fence = nullptr);

// Where fs.glob starts walking: the pattern's directory part before its first wildcard.
std::string glob_base_dir(std::string_view pattern);

}  // namespace vemo
