/*
 * Splits, folds and joins paths as text alone, without asking the file system. The components are
 * views into the caller's path, which must outlive them; only `join_path` builds a new string.
 */
#include "support/path_parts.h"

namespace vemo {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::optional<std::string_view> last_path_name(std::string_view path) {
  std::optional<std::string_view> last;
  for (std::string_view part : path_components(path))
    if (part != ".") last = part;
  // Tested after the loop, as only a final ".." counts: "a/../b" gives "b", "a/.." nothing.
  if (last == "..") return std::nullopt;
  return last;
}

std::string_view file_stem(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::optional<std::vector<std::string_view>> fold_path(std::string_view path, PathFolding folding) {
  const std::string_view separators = folding.backslash_separates ? "/\\" : "/";
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Past the separator, or past the end after the last part, which ends the loop.
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      kept.push_back(part);
      continue;
    }
    if (folding.parent == ParentStep::Refuse) return std::nullopt;
    // For "a/../../b" the second ".." finds nothing kept: Fold goes on and gives "b", StayInside
    // refuses.
    if (!kept.empty()) {
      kept.pop_back();
    } else if (folding.parent == ParentStep::StayInside) {
      return std::nullopt;
    }
  }
  return kept;
}

std::string join_path(const std::vector<std::string_view>& components, bool absolute) {
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < components.size(); ++i) {
    // The index is tested, not `out`, so an absolute path does not start with "//".
    if (i > 0) out += '/';
    out += components[i];
  }
  return out;
}

}  // namespace vemo
