#include "parser/import_names.h"

#include <optional>

#include "support/path_parts.h"

namespace vemo {

bool is_file_import(std::string_view path) {
  return !path.empty() && (path[0] == '.' || path[0] == '/' || (path.size() >= 5 && path.ends_with(".vemo")));
}

bool is_std_module_path(std::string_view path) { return path == "std" || path.starts_with("std."); }

std::string import_binding_name(std::string_view path) {
  if (is_file_import(path)) {
    const std::optional<std::string_view> name = last_path_name(path);
    return std::string(name ? file_stem(*name) : path);
  }
  const size_t dot = path.rfind('.');
  return std::string(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

}  // namespace vemo
