// Files of a static directory served under a URL prefix. A file is served only when it
// lies inside the directory once every symbolic link is resolved, is a regular file, and
// is still that file when it is opened: nothing outside the directory, no directory
// listing. The directory opens on the confined road of the "fs:read" grants in force.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo::web {

struct StaticMount {
  std::string prefix;
  std::string dir;
};

// What a mount makes of a request path.
struct StaticAnswer {
  enum class Kind { NotMine, NotFound, File } kind = Kind::NotMine;
  std::string body;          // the file's bytes for File
  std::string_view content_type;  // for File
};

StaticAnswer serve_static(const StaticMount& mount, std::string_view path);

// The content type for a request path's extension, from a fixed table.
std::string_view mime_for_extension(std::string_view rest);

// The bytes of the regular file `rest` (pieces without "", "." or "..") below `dir`, or
// nothing when it cannot be had without leaving `dir` or the grants in force.
std::optional<std::string> read_contained_file(std::string_view dir, std::string_view rest);

}  // namespace vemo::web
