#include "support/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/fd_io.h"
#include "support/system_text.h"

namespace vemo {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string read_failure_text(std::string_view path, std::string_view why) {
  std::string out = "Couldn't read file '";
  out += path;
  out += "': ";
  out += why;
  return out;
}

Expected<std::string> read_file_bytes(const std::string& path) {
  auto name = system_text(path, "path");
  if (!name) return error_text(std::move(name).error());
  UniqueFd fd(::open(*name, O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return error_text(os_error_text(errno));
  std::string bytes;
  if (int err = read_to_end(fd.get(), bytes); err != 0) return error_text(os_error_text(err));
  return bytes;
}

Expected<std::string> read_whole_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return error_text(read_failure_text(path, bytes.error()));
  return bytes;
}

}  // namespace vemo
