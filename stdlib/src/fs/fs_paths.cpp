/*
 * Scans a path once, left to right, for its last component, from which the public functions cut
 * the name, the parent or the extension. Only the text is read, so ".." stays a component and is
 * never resolved. The component views the caller's path; results are copies.
 */
#include "fs/fs_paths.h"

#include <optional>

namespace vemo {
namespace {

enum class Kind { Root, Current, Parent, Name };

struct Component {
  Kind kind;
  size_t start;
  std::string_view text;
};

// The last component of `path`, if it has any.
std::optional<Component> last_component(std::string_view path) {
  std::optional<Component> last;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    last = Component{Kind::Root, 0, path.substr(0, 1)};
    i = 1;
  }
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(i, end - i);
    if (piece == ".") {
      // Only a leading "." of a relative path counts.
      if (i == 0) last = Component{Kind::Current, i, piece};
    } else if (piece == "..") {
      last = Component{Kind::Parent, i, piece};
    } else if (!piece.empty()) {
      last = Component{Kind::Name, i, piece};
    }
    // After the final piece this is size() + 1, which ends the loop before another substr.
    i = end + 1;
  }
  return last;
}

}  // namespace

std::string path_basename(std::string_view path) {
  auto last = last_component(path);
  if (!last || last->kind != Kind::Name) return {};
  return std::string(last->text);
}

std::string path_dirname(std::string_view path) {
  auto last = last_component(path);
  if (!last || last->kind == Kind::Root) return {};
  std::string_view rest = path.substr(0, last->start);
  // Peels separators and "." pieces off the end: for "a/./b", "a/./" shrinks to "a/.", "a/", then
  // "a". A lone "/" stays, so "/b" gives "/".
  for (;;) {
    if (rest.size() > 1 && rest.back() == '/') {
      rest.remove_suffix(1);
    } else if (rest.size() == 1 && rest[0] == '/') {
      break;
    } else if (rest.size() >= 2 && rest.back() == '.' && rest[rest.size() - 2] == '/') {
      rest.remove_suffix(1);
    } else {
      break;
    }
  }
  return std::string(rest);
}

std::string path_extension(std::string_view path) {
  auto last = last_component(path);
  if (!last || last->kind != Kind::Name) return {};
  size_t dot = last->text.rfind('.');
  // A leading dot belongs to the name: ".rc" has no extension, while "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(last->text.substr(dot + 1));
}

}  // namespace vemo
