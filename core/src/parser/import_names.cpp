#include "parser/import_names.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "support/bundle_files.h"
#include "support/path_parts.h"

namespace vemo {
namespace {

std::string file_binding(std::string_view path) {
  const std::optional<std::string_view> name = last_path_name(path);
  return std::string(name ? file_stem(*name) : path);
}

// The canonical path of an existing entry, its links resolved; none otherwise.
std::optional<std::string> existing_real_path(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

bool is_file_import(std::string_view path) {
  return !path.empty() && (path[0] == '.' || path[0] == '/' || (path.size() >= 5 && path.ends_with(".vemo")));
}

bool is_std_module_path(std::string_view path) { return path == "std" || path.starts_with("std."); }

bool imports_std_module(std::string_view path) { return !is_file_import(path) && is_std_module_path(path); }

std::string import_file_path(std::string_view dir, std::string_view path) {
  std::string out;
  if (!dir.empty() && !path.starts_with('/')) {
    out = dir;
    if (out.back() != '/') out += '/';
  }
  out += path;
  const size_t slash = out.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(out) : std::string_view(out).substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return out;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) out += ".vemo";
  return out;
}

std::string import_binding_name(std::string_view path) {
  if (is_file_import(path)) return file_binding(path);
  const size_t dot = path.rfind('.');
  return std::string(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

std::string import_binding_name(std::string_view path, std::string_view dir) {
  if (!is_file_import(path)) return import_binding_name(path);
  const std::string joined = import_file_path(dir, path);
  // A bundle's files and links are its table's: the disk is not asked.
  if (under_bundle_root(joined)) {
    const std::optional<std::string> file = bundle_file_path(joined);
    return file_binding(file ? std::string_view(*file) : path);
  }
  // Only a link in the last place can change the name, so only then is the path resolved:
  // the check before every run asks this of each import.
  struct stat st {};
  if (joined.find('\0') != std::string::npos || ::lstat(joined.c_str(), &st) != 0) return file_binding(path);
  if (!S_ISLNK(st.st_mode)) return file_binding(joined);
  if (auto real = existing_real_path(joined)) return file_binding(*real);
  return file_binding(path);
}

}  // namespace vemo
