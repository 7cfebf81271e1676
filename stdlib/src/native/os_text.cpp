#include "native/os_text.h"

#include "support/system_text.h"

namespace vemo {

Expected<std::string> path_string_arg(const NativeCall& call) {
  auto path = call.path(0, "");
  if (!path) return call.fail("expected a path string");
  return path;
}

Expected<const char*> os_path(const std::string& path) {
  auto text = system_text(path, "path");
  if (!text) return error_text("file name contained an unexpected NUL byte");
  return *text;
}

void append_path_part(std::string& joined, std::string_view part) {
  if (!part.empty() && part.front() == '/') {
    joined.assign(part);
    return;
  }
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(part);
}

}  // namespace vemo
