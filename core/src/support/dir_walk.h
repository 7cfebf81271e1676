// A depth-first walk of a directory tree that follows links to directories, as the
// commands that gather a project's files read it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vemo {

enum class WalkStep { Next, Enter, Stop };

// Lists `dir`, and below it each directory `visit` answers Enter for. `visit` sees every
// entry but "." and "..", with its path and whether it is a directory (a link to one
// counts). A directory already on the way down (a link that leads back up) is not listed
// again. Returns 0, or the error number of the first directory that could not be listed;
// with `skip_unlistable`, such a directory is passed over instead.
int walk_tree(const std::string& dir, bool skip_unlistable,
              const std::function<WalkStep(const std::string& path, std::string_view name, bool is_dir)>& visit);

}  // namespace vemo
