// The parts of a slash-separated path, as the capability scopes, the tree hash and the
// dev runner's file order read them, and the one lexical folding of "." and ".." that
// scopes, bundles, archives and static files apply before they judge a name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// The names between slashes, in order, without empty ones ("/a//b/" gives a, b); "." and
// ".." are kept for the caller to resolve.
std::vector<std::string_view> path_components(std::string_view path);

// The last name of a path as the system reads it: "." components do not count, and a path
// that ends in "..", or has no name at all ("", "/", "."), has none.
std::optional<std::string_view> last_path_name(std::string_view path);

// A file name without its extension: the text before its last ".", unless that "." is its
// first character ("a.b.vemo" gives "a.b", ".config" stays as it is).
std::string_view file_stem(std::string_view name);

// What a ".." does to the components kept before it.
enum class ParentStep : uint8_t {
  Fold,        // removes the one before; at the top there is nothing to remove, so it goes
  StayInside,  // removes the one before; at the top it climbs out, and the path is refused
  Refuse,      // refuses the path wherever it stands, even where the rest would lead back
};

struct PathFolding {
  ParentStep parent = ParentStep::Fold;
  bool backslash_separates = false;  // names stored by Windows tools
};

// The components of `path` with empty ones and "." dropped and each ".." taken as
// `folding` says; none when a ".." is refused. A leading separator is not a component:
// whether the path is absolute, and what a drive prefix means, is the caller's question.
std::optional<std::vector<std::string_view>> fold_path(std::string_view path, PathFolding folding = {});

// The components joined by "/", after a "/" when `absolute` (so "/" alone when there are
// none).
std::string join_path(const std::vector<std::string_view>& components, bool absolute = false);

}  // namespace vemo
