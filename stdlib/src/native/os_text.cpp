/*
 * Checks a native call's path argument and joins path parts in place.
 */
#include "native/os_text.h"

namespace vemo {

Expected<std::string> path_string_arg(const NativeCall& call) {
  auto path = call.path(0, "");
  if (!path) return call.fail("expected a path string");
  return path;
}

void append_path_part(std::string& joined, std::string_view part) {
  if (!part.empty() && part.front() == '/') {
    joined.assign(part);
    return;
  }
  // An empty part still gets the separator: "a" plus "" gives "a/".
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(part);
}

}  // namespace vemo
