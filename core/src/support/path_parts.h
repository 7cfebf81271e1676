// The parts of a slash-separated path, as the capability scopes, the tree hash and the
// dev runner's file order read them.
#pragma once

#include <string_view>
#include <vector>

namespace vemo {

// The names between slashes, in order, without empty ones ("/a//b/" gives a, b); "." and
// ".." are kept for the caller to resolve.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace vemo
