#include "project/module_path.h"

#include "support/path_parts.h"

namespace vemo {

bool validate_module_path(std::string_view path) {
  // Every segment has a name: none empty, at either end or between two slashes.
  if (path.empty() || path.front() == '/' || path.back() == '/' || path.find("//") != std::string_view::npos) return false;
  for (std::string_view segment : path_components(path)) {
    if (segment == "." || segment == "..") return false;
    for (char c : segment) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                c == '.';
      if (!ok) return false;
    }
  }
  return true;
}

std::string invalid_module_path_text(std::string_view path) {
  return "invalid module path '" + std::string(path) + "' (expected host/owner/repo segments)";
}

}  // namespace vemo
