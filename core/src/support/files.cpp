#include "support/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  int fd = ::open(*name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_text(os_error_text(errno));
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return error_text(os_error_text(err));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Expected<std::string> read_whole_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return error_text(read_failure_text(path, bytes.error()));
  return bytes;
}

}  // namespace vemo
